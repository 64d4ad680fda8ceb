/*
 * Turns failed checks into text and delivers it. The check templates pass in operands already
 * rendered as strings; the functions here join the pieces, and check_failed either raises the
 * failure or reports it and counts it against the running case. Separately, ContextLine objects
 * link themselves into a per-thread chain, which context_lines reads back as text.
 */
#include "verdict/checks.hpp"

#include "runner/case_context.hpp"
#include "runner/failure_report.hpp"

#include <exception>
#include <vector>

namespace verdict::detail {

namespace {

// Head of this thread's chain of live ContextLine objects, linked through outer_ and not owned. A
// new thread starts with an empty chain.
thread_local const ContextLine* innermost = nullptr;

} // namespace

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

void check_failed(Severity severity, std::string message, SourcePosition where) {
    if (severity == Severity::Fatal) {
        raise_failure(std::move(message), where);
    }
    // FailureReport keeps only a reference to the payload, so it needs a named object that
    // outlives the call.
    std::any const payload(std::move(message));
    report_failure(FailureReport{payload, where});
    // A check made where no case is current is still reported, but counted nowhere.
    if (auto const context = current_case_context()) {
        context->count_failed_check();
    }
}

// With an empty message, a failed `n == 4` where n is 3 gives "`n == 4` does not hold", then "
// left: 3" and " right: 4" on lines of their own.
std::string comparison_text(std::string message, std::string_view left_text,
                            std::string_view relation, std::string_view right_text,
                            std::string left_value, std::string right_value) {
    if (!message.empty()) {
        message += '\n';
    }
    message += '`';
    message += left_text;
    message += ' ';
    message += relation;
    message += ' ';
    message += right_text;
    message += "` does not hold\n  left: ";
    message += left_value;
    message += "\n right: ";
    message += right_value;
    return message;
}

std::string near_text(std::string message, std::string_view left_text, std::string_view right_text,
                      std::string_view tolerance_text, std::string left_value,
                      std::string right_value, std::string difference, std::string tolerance) {
    if (!message.empty()) {
        message += '\n';
    }
    message.append("`").append(left_text).append("` is not within `").append(tolerance_text);
    message.append("` of `").append(right_text).append("`\n  left: ").append(left_value);
    message.append("\n right: ").append(right_value).append("\n  diff: ").append(difference);
    message.append(" > ").append(tolerance);
    return message;
}

std::string describe_current_exception() {
    std::string const type = current_exception_type_name();
    try {
        // Rethrowing lets the handlers below sort the exception by type. Outside a catch block
        // this would end the process through std::terminate.
        throw;
    } catch (const std::exception& error) {
        return type + ": " + error.what();
    } catch (...) {
        return type;
    }
}

namespace {

// "`EXPRESSION` was to throw EXPECTED; it threw THROWN", built by appending (g++ 12 warns
// falsely about overlapping copies in a chain of + on such pieces).
std::string throw_text(const char* expression, std::string_view expected, std::string_view thrown) {
    std::string text = "`";
    text.append(expression).append("` was to throw ").append(expected).append("; it threw ");
    text.append(thrown.empty() ? std::string_view("nothing") : thrown);
    return text;
}

} // namespace

void throws_failed(Severity severity, const char* expression, const char* expected,
                   const std::string& thrown, SourcePosition where) {
    check_failed(severity, throw_text(expression, expected, thrown), where);
}

void no_throw_failed(Severity severity, const char* expression, const std::string& thrown,
                     SourcePosition where) {
    check_failed(severity, throw_text(expression, "nothing", thrown), where);
}

void ContextLine::push(std::string text) {
    text_ = std::move(text);
    outer_ = innermost;
    innermost = this;
}

ContextLine::~ContextLine() {
    // Right only if lines die in reverse order of creation, on the thread that made them, as
    // scoped locals do.
    innermost = outer_;
}

std::string context_lines() {
    std::vector<const ContextLine*> lines;
    for (auto const* line = innermost; line != nullptr; line = line->outer_) {
        lines.push_back(line);
    }
    std::string text;
    // The chain runs from the innermost line outwards, so it is collected first and read
    // backwards.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        text += "context: " + (*line)->text_ + "\n";
    }
    return text;
}

} // namespace verdict::detail
