/*
 * Decides whether checks hold, words their failures and hands them on. Failures end in
 * check_failed, which raises a fatal one and otherwise reports and counts it. A Comparison keeps
 * its failure text on a per-thread stack until report_kept_failure takes it, so a message can be
 * put in front of it. The throw checks run an expression and sort what comes out of it.
 * ContextLine objects form a second per-thread stack, which context_lines turns into text.
 */
#include "verdict/checks.hpp"

#include "runner/case/case_context.hpp"
#include "runner/case/failure_report.hpp"
#include "verdict/skip.hpp"

#include <exception>
#include <vector>

namespace verdict::detail {

namespace {

// Heads of two linked lists whose nodes are the ContextLine and Comparison objects themselves,
// joined through outer_. Being per thread, they need no lock, and a thread sees only its own
// entries.
thread_local const ContextLine* innermost = nullptr;
thread_local Comparison* innermost_failure = nullptr;

std::string_view relation_text(Relation relation) {
    switch (relation) {
    case Relation::Eq:
        return "==";
    case Relation::Ne:
        return "!=";
    case Relation::Lt:
        return "<";
    case Relation::Le:
        return "<=";
    case Relation::Gt:
        return ">";
    case Relation::Ge:
        break;
    }
    return ">=";
}

// The exception being handled, for the failure text: its type and what() when it has one.
std::string describe_current_exception() {
    std::string const type = current_exception_type_name();
    try {
        // Rethrowing is how the exception gets a type to match on. It needs an exception being
        // handled: called outside a handler, this would end the process.
        throw;
    } catch (const std::exception& error) {
        return type + ": " + error.what();
    } catch (...) {
        return type;
    }
}

// "`EXPRESSION` was to throw EXPECTED; it threw THROWN", built by appending (g++ 12 warns
// falsely about overlapping copies in a chain of + on such pieces).
std::string throw_text(const char* expression, std::string_view expected, std::string_view thrown) {
    std::string text = "`";
    text.append(expression).append("` was to throw ").append(expected).append("; it threw ");
    text.append(thrown.empty() ? std::string_view("nothing") : thrown);
    return text;
}

// The caught exception's what() against the third argument of a throws check.
void check_what(Severity severity, const char* expression, const char* expected,
                const std::string& what_text, WhatCheck what, SourcePosition where) {
    if (what.matches(what.check, what_text)) {
        return;
    }
    std::string text = "`";
    text.append(expression).append("` threw ").append(expected);
    text.append(", whose what() does not match\n   value: ").append(quoted_text(what_text));
    text.append("\nexpected: ").append(what.describe(what.check));
    check_failed(severity, std::move(text), where);
}

bool text_holds_part(const void* part, std::string_view text) {
    return text.find(*static_cast<const std::string_view*>(part)) != std::string_view::npos;
}

std::string contains_part_text(const void* part) {
    return "contains " + quoted_text(*static_cast<const std::string_view*>(part));
}

} // namespace

WhatCheck what_check(const std::string_view& part) {
    // Only the address of the part is kept, so the result may be used only while the caller's
    // string_view is alive. A temporary lasts to the end of the full expression, which covers a
    // check made in the same one.
    return {&text_holds_part, &contains_part_text, &part};
}

void check_failed(Severity severity, std::string message, SourcePosition where) {
    if (severity == Severity::Fatal) {
        // The code below relies on this call not returning: the message has been moved from, and
        // the failure would otherwise be reported twice.
        raise_failure(std::move(message), where);
    }
    std::any const payload(std::move(message));
    report_failure(FailureReport{payload, where});
    // Without a current case context the failure is still reported, but there is nothing to count
    // it against.
    if (auto const context = current_case_context()) {
        context->count_failed_check();
    }
}

void check_failed(Severity severity, const char* message, SourcePosition where) {
    check_failed(severity, std::string(message), where);
}

Comparison::Comparison(std::string failure_text)
    : outer_(innermost_failure), failure_text_(new std::string(std::move(failure_text))) {
    // outer_ was set in the initialiser list, before this line, so it holds the previous head and
    // not this object.
    innermost_failure = this;
}

void Comparison::forget() noexcept {
    // Temporaries end in the reverse of their making: a kept failure is the innermost one.
    innermost_failure = outer_;
    delete failure_text_;
    // The null pointer marks that nothing is kept, which take_kept_failure tests for.
    failure_text_ = nullptr;
}

// The innermost kept failure's text, no longer kept: a failing check inside the message of
// another reports its own failure first, and the outer one then finds its own.
std::string take_kept_failure() {
    Comparison* const kept = innermost_failure;
    if (kept == nullptr || kept->failure_text_ == nullptr) {
        return {};
    }
    // The text must be moved out before forget, which deletes the string.
    std::string text = std::move(*kept->failure_text_);
    kept->forget();
    return text;
}

void report_kept_failure(Severity severity, SourcePosition where) {
    // The kept failure is off the stack before check_failed can raise, so a fatal check leaves no
    // stale entry behind.
    check_failed(severity, take_kept_failure(), where);
}

void report_kept_failure(Severity severity, SourcePosition where, std::string message) {
    std::string failure = take_kept_failure();
    // The caller's message comes first and the failure on the next line; an empty message adds no
    // blank line.
    if (!message.empty()) {
        message += '\n';
    }
    message += failure;
    check_failed(severity, std::move(message), where);
}

void report_kept_failure(Severity severity, SourcePosition where, const char* message) {
    report_kept_failure(severity, where, std::string(message));
}

std::string comparison_text(const char* left_text, Relation relation, const char* right_text,
                            std::string left_value, std::string right_value) {
    std::string text = "`";
    text += left_text;
    text += ' ';
    text += relation_text(relation);
    text += ' ';
    text += right_text;
    text += "` does not hold\n  left: ";
    text += left_value;
    text += "\n right: ";
    text += right_value;
    return text;
}

std::string near_text(const char* left_text, const char* right_text, const char* tolerance_text,
                      std::string left_value, std::string right_value, std::string difference,
                      std::string tolerance) {
    std::string text = "`";
    text.append(left_text).append("` is not within `").append(tolerance_text);
    text.append("` of `").append(right_text).append("`\n  left: ").append(left_value);
    text.append("\n right: ").append(right_value).append("\n  diff: ").append(difference);
    text.append(" > ").append(tolerance);
    return text;
}

bool text_holds(Relation relation, const char* a, const char* b) {
    if (a == nullptr || b == nullptr) {
        // A null pointer is no text: equal only to another, and in no order.
        bool const both = a == b;
        // Two nulls satisfy Eq but not Le or Ge, and one null against a text satisfies Ne alone.
        return relation == Relation::Eq ? both : relation == Relation::Ne && !both;
    }
    // The characters are compared, not the addresses, and a prefix sorts first: "ab" is less than
    // "abc".
    int const order = std::string_view(a).compare(b);
    switch (relation) {
    case Relation::Eq:
        return order == 0;
    case Relation::Ne:
        return order != 0;
    case Relation::Lt:
        return order < 0;
    case Relation::Le:
        return order <= 0;
    case Relation::Gt:
        return order > 0;
    case Relation::Ge:
        break;
    }
    return order >= 0;
}

std::uintmax_t integer_distance(bool a_negative, std::uintmax_t a, bool b_negative,
                                std::uintmax_t b) noexcept {
    // a and b are magnitudes with their signs given apart. With equal signs the smaller is taken
    // from the larger, so nothing wraps: -3 and -5 give 2. With different signs the magnitudes add
    // up: -3 and 5 give 8. A sum too large for the type is held at UINTMAX_MAX, and the test for
    // that subtracts so that it cannot overflow itself.
    if (a_negative == b_negative) {
        return a > b ? a - b : b - a;
    }
    return a > UINTMAX_MAX - b ? UINTMAX_MAX : a + b;
}

std::string expression_text(const char* expression, std::string left_value,
                            std::string right_value) {
    std::string text = "`";
    text.append(expression).append("` does not hold\n  left: ").append(left_value);
    text.append("\n right: ").append(right_value);
    return text;
}

std::string does_not_hold_text(const char* expression) {
    std::string text = "`";
    text.append(expression).append("` does not hold");
    return text;
}

void expect_throw(Severity severity, const char* expression_text, const char* expected,
                  Expression expression, bool (*is_expected)(), SourcePosition where) {
    // With a null what_of the empty WhatCheck is never consulted, so the exception's type alone
    // decides.
    expect_throw(severity, expression_text, expected, expression, is_expected, nullptr, {}, where);
}

void expect_throw(Severity severity, const char* expression_text, const char* expected,
                  Expression expression, bool (*is_expected)(), std::string (*what_of)(),
                  WhatCheck what, SourcePosition where) {
    std::string thrown;
    try {
        expression.run(expression.context);
    } catch (...) {
        // is_expected and what_of take no argument and depend on the exception being handled, so
        // they must be called inside this handler.
        if (is_expected()) {
            if (what_of != nullptr) {
                check_what(severity, expression_text, expected, what_of(), what, where);
            }
            return;
        }
        // This rethrow only sorts the exception. The last handler swallows any other type, after
        // which the outer exception is the current one again and can be described below.
        try {
            throw;
        } catch (const AssertionFailure&) {
            // A failed check inside the expression: the case's own failure, going on as such.
            throw;
        } catch (const CaseSkipped&) {
            throw;
        } catch (...) {
        }
        thrown = describe_current_exception();
    }
    // Reached when nothing was thrown or the type was wrong. An empty thrown makes the text say
    // "it threw nothing".
    check_failed(severity, throw_text(expression_text, expected, thrown), where);
}

void expect_no_throw(Severity severity, const char* expression_text, Expression expression,
                     SourcePosition where) {
    try {
        // The two handlers that rethrow must stay ahead of the catch-all, or a failed check or a
        // skip inside the expression would be reported as an unwanted exception.
        expression.run(expression.context);
    } catch (const AssertionFailure&) {
        throw;
    } catch (const CaseSkipped&) {
        throw;
    } catch (...) {
        check_failed(severity, throw_text(expression_text, "nothing", describe_current_exception()),
                     where);
    }
}

void ContextLine::push(std::string text) {
    text_ = std::move(text);
    // Push once per object: a second push would make outer_ point at the line itself, and
    // context_lines would never reach the end.
    outer_ = innermost;
    innermost = this;
}

ContextLine::~ContextLine() {
    // This restores the previous head, so lines must end in the reverse of the order they were
    // pushed in.
    innermost = outer_;
}

std::string context_lines() {
    std::vector<const ContextLine*> lines;
    for (auto const* line = innermost; line != nullptr; line = line->outer_) {
        lines.push_back(line);
    }
    std::string text;
    // The list runs from the innermost line outwards and is read backwards here: "table a" pushed
    // before "row 3" is also printed before it.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        text += "context: " + (*line)->text_ + "\n";
    }
    return text;
}

} // namespace verdict::detail
