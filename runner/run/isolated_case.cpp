#include "runner/run/isolated_case.hpp"

#include "runner/case/failure_report.hpp"
#include "runner/platform/files.hpp"
#include "runner/platform/native_string.hpp"
#include "runner/platform/owned_directory.hpp"
#include "runner/platform/process_end.hpp"
#include "runner/platform/system.hpp"
#include "runner/run/judge.hpp"
#include "runner/settings/settings.hpp"
#include "runner/util/decimal.hpp"

#include <chrono>
#include <cstdio>
#include <variant>

namespace verdict {

namespace {

// How long a child's outputs may stay open after it exited: the suite says all it has to say
// before it exits, so what still holds them is a process the child started and the runner cannot
// reach (one that left the child's group and is not known as its own).
constexpr auto outputs_after_exit = std::chrono::seconds(2);

// "\x1everdict-KIND-TOKEN\x1f": where a child's word to the runner begins. Built by appending:
// g++ 12 at -O2 warns falsely (-Wrestrict) on a literal + std::string.
std::string token_mark(std::string_view kind, std::string_view token) {
    std::string text = "\x1everdict-";
    text += kind;
    text += '-';
    text += token;
    text += '\x1f';
    return text;
}
std::string answer_start(std::string_view token) {
    return token_mark("answer", token);
}
std::string answer_end(std::string_view token) {
    std::string text = "\x1f";
    text += token;
    text += '\x1e';
    return text;
}
// Written by the child as the case begins: the case's time limit counts from it.
std::string started_text(std::string_view token) {
    return token_mark("started", token);
}

void put_field(std::string& into, std::string_view field) {
    into += std::to_string(field.size());
    into += ':';
    into += field;
}

// The next field, consumed from `from`; nothing when the text is not a field.
std::optional<std::string> next_field(std::string_view& from) {
    std::size_t const colon = from.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    auto const size = parse_unsigned_decimal(from.substr(0, colon));
    if (!size || size.value() > from.size() - colon - 1) {
        return std::nullopt;
    }
    std::string field(from.substr(colon + 1, size.value()));
    from.remove_prefix(colon + 1 + size.value());
    return field;
}

std::optional<ChildAnswer> parse_answer(std::string_view body) {
    auto const kind = next_field(body);
    auto const time = next_field(body);
    if (!kind || !time) {
        return std::nullopt;
    }
    ChildAnswer answer;
    if (!time->empty()) {
        auto const nanoseconds = parse_unsigned_decimal(*time);
        if (!nanoseconds) {
            return std::nullopt;
        }
        answer.exec_time = Duration(static_cast<Duration::rep>(nanoseconds.value()));
    }
    if (*kind == "returned") {
        answer.statement_returned = true;
    } else if (*kind == "passed") {
        answer.outcome = Passed{};
    } else if (*kind == "skipped" || *kind == "skipped-why") {
        answer.outcome = Ignored{};
        if (*kind == "skipped-why") {
            answer.skip_reason = next_field(body);
            if (!answer.skip_reason) {
                return std::nullopt;
            }
        }
    } else if (*kind == "message") {
        auto message = next_field(body);
        if (!message) {
            return std::nullopt;
        }
        answer.outcome = FailedWithMessage{std::move(*message)};
    } else if (*kind == "failed") {
        Failed failed;
        while (!body.empty()) {
            auto report = next_field(body);
            if (!report) {
                return std::nullopt;
            }
            failed.reports.push_back(std::move(*report));
        }
        answer.outcome = std::move(failed);
    } else {
        return std::nullopt;
    }
    return answer;
}

// How a child that gave no answer ended, as the case's failure: a crash or an exit.
std::string ended_early(std::uint32_t exit_code) {
    std::string const how = platform::describe_exit(exit_code);
    if (how.starts_with("exit status")) {
        return "the isolated case ended its process with " + how + " before the case finished";
    }
    return "the isolated case crashed: " + how;
}

// The child wrote the backtrace note with its first failure; the run shows it once.
void keep_note_once(std::string& output) {
    std::string const note = backtrace_note();
    if (std::size_t const at = output.find(note);
        at != std::string::npos && !take_backtrace_note()) {
        output.erase(at, note.size());
    }
}

// A temporary directory of the child's own, which the child's environment names, so that what
// it leaves there (the homes of a case ended at its limit) is removed after it.
Result<platform::OwnedDirectory> own_temporary_directory(platform::ChildCommand& command,
                                                         std::string_view token) {
    auto const base = platform::temp_directory();
    if (!base) {
        return base.error();
    }
    auto made = platform::OwnedDirectory::create(
        base.value(), platform::native_from_utf8("verdict-isolated-" + std::string(token)));
    if (!made) {
        return std::move(made).error();
    }
    for (auto const name : platform::temp_directory_variables()) {
        command.environment.emplace_back(platform::native_from_utf8(name),
                                         made.value().path().native());
    }
    return made;
}

const std::optional<std::filesystem::path>& this_executable() {
    static std::optional<std::filesystem::path> const path = platform::current_executable();
    return path;
}

// The child's command for a request: this executable, with the request in its environment.
Result<platform::ChildCommand> child_command(const ChildRequest& request) {
    auto const& executable = this_executable();
    if (!executable) {
        return custom_error(IoErrorKind::NotFound, "the suite's own executable was not found");
    }
    platform::ChildCommand command;
    command.program = executable->native();
    command.environment.emplace_back(platform::native_from_utf8(setting_name(Setting::IsolatedRun)),
                                     platform::native_from_utf8(request_text(request)));
    return command;
}

} // namespace

void say_started(std::string_view token) {
    (void)platform::write_all(platform::StdStream::Out, started_text(token));
}

std::string request_text(const ChildRequest& request) {
    return request.token + " " + std::to_string(request.death_check) + " " + request.case_name;
}

std::optional<ChildRequest> parse_request(std::string_view text) {
    std::size_t const first = text.find(' ');
    std::size_t const second = first == std::string_view::npos ? first : text.find(' ', first + 1);
    if (second == std::string_view::npos || first == 0) {
        return std::nullopt;
    }
    auto const check = parse_unsigned_decimal(text.substr(first + 1, second - first - 1));
    if (!check) {
        return std::nullopt;
    }
    return ChildRequest{std::string(text.substr(0, first)), check.value(),
                        std::string(text.substr(second + 1))};
}

std::string answer_text(std::string_view token, const ChildAnswer& answer) {
    std::string body;
    std::string kind = "returned";
    std::vector<std::string> fields;
    if (!answer.statement_returned) {
        if (auto const* message = std::get_if<FailedWithMessage>(&answer.outcome)) {
            kind = "message";
            fields.push_back(message->message);
        } else if (auto const* failed = std::get_if<Failed>(&answer.outcome)) {
            kind = "failed";
            fields = failed->reports;
        } else if (std::holds_alternative<Ignored>(answer.outcome)) {
            kind = answer.skip_reason ? "skipped-why" : "skipped";
            if (answer.skip_reason) {
                fields.push_back(*answer.skip_reason);
            }
        } else {
            kind = "passed";
        }
    }
    put_field(body, kind);
    put_field(body, answer.exec_time ? std::to_string(answer.exec_time->count()) : "");
    for (auto const& field : fields) {
        put_field(body, field);
    }
    return answer_start(token) + body + answer_end(token);
}

std::optional<ChildAnswer> take_answer(std::string& output, std::string_view token) {
    std::string const start = answer_start(token);
    std::size_t const begin = output.find(start);
    if (begin == std::string::npos) {
        return std::nullopt;
    }
    std::size_t const end = output.find(answer_end(token), begin + start.size());
    if (end == std::string::npos) {
        return std::nullopt;
    }
    auto answer = parse_answer(
        std::string_view(output).substr(begin + start.size(), end - begin - start.size()));
    output.erase(begin, end + answer_end(token).size() - begin);
    return answer;
}

std::string new_token() {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(platform::os_random_u64()));
    return text;
}

Result<platform::ChildOutput> run_request(const ChildRequest& request, bool err_into_out,
                                          std::optional<Duration> time_limit) {
    auto command = child_command(request);
    if (!command) {
        return std::move(command).error();
    }
    auto temporary = own_temporary_directory(command.value(), request.token);
    if (!temporary) {
        return std::move(temporary).error();
    }
    std::string const started = started_text(request.token);
    command.value().err_into_out = err_into_out;
    command.value().time_limit = time_limit;
    command.value().limit_from = started;
    command.value().outputs_after_exit = outputs_after_exit;
    auto output = platform::run_child(command.value());
    // Whatever the child left there when it was ended goes with it.
    temporary.value().remove();
    if (output) {
        std::string& out = output.value().out;
        if (std::size_t const at = out.find(started); at != std::string::npos) {
            out.erase(at, started.size());
        }
    }
    return output;
}

CompletedCase run_isolated_case(const ExecutionPlan& plan, const ScheduledCase& scheduled) {
    auto const& descriptor = scheduled.descriptor();
    ChildRequest const request{new_token(), 0, descriptor.name};
    auto const start = std::chrono::steady_clock::now();
    auto ran = run_request(request, true, time_limit_of(plan, descriptor));
    std::optional<Duration> exec_time;
    if (plan.time_options) {
        exec_time = std::chrono::steady_clock::now() - start;
    }
    if (!ran) {
        return {scheduled.id,
                descriptor,
                FailedWithMessage{"the isolated case's process could not be started: " +
                                  ran.error().describe()},
                exec_time,
                {}};
    }
    auto& child = ran.value();
    CapturedOutput output = std::move(child.out);
    auto answer = take_answer(output, request.token);
    keep_note_once(output);
    CaseOutcome outcome;
    if (child.timed_out) {
        outcome = FailedWithMessage{time_limit_text(*time_limit_of(plan, descriptor))};
    } else if (!answer || answer->statement_returned) {
        outcome = FailedWithMessage{ended_early(child.exit_code)};
    } else if (std::holds_alternative<Ignored>(answer->outcome)) {
        // It skipped itself: reported as a case marked ignored with that reason, with no time
        // and no output.
        CompletedCase skipped{scheduled.id, descriptor, Ignored{}, std::nullopt, {}};
        skipped.descriptor.ignore = true;
        skipped.descriptor.ignore_message = answer->skip_reason;
        return skipped;
    } else {
        outcome = std::move(answer->outcome);
        if (plan.time_options && answer->exec_time) {
            exec_time = answer->exec_time;
        }
        apply_critical_time(outcome, descriptor, plan.time_options, exec_time);
        if (auto* failed = std::get_if<Failed>(&outcome); failed && !plan.keep_failure_reports) {
            failed->reports.clear();
        }
    }
    if (plan.no_capture) {
        // Uncaptured, what the child printed goes to the console as it would have in the
        // process, all of it on standard output.
        (void)platform::write_all(platform::StdStream::Out, output);
        output.clear();
    } else if (std::holds_alternative<Passed>(outcome) && !plan.keep_passing_output) {
        output.clear();
    }
    return {scheduled.id, descriptor, std::move(outcome), exec_time, std::move(output)};
}

} // namespace verdict
