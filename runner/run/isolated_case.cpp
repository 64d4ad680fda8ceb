#include "runner/run/isolated_case.hpp"

#include "runner/case/failure_report.hpp"
#include "runner/case/process_end.hpp"
#include "runner/platform/files.hpp"
#include "runner/platform/native_string.hpp"
#include "runner/platform/owned_directory.hpp"
#include "runner/platform/process_end.hpp"
#include "runner/platform/system.hpp"
#include "runner/run/judge.hpp"
#include "runner/settings/settings.hpp"
#include "runner/util/decimal.hpp"
#include "runner/util/locks.hpp"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

namespace verdict {

namespace {

using namespace std::chrono_literals;

// How long a child's outputs may stay open after it exited: the suite says all it has to say
// before it exits, so what still holds them is a process the child started and the runner cannot
// reach (one that left the child's group and is not known as its own).
constexpr auto outputs_after_exit = std::chrono::seconds(2);

// The size goes first, so a field may hold colons, line ends or the marks' own control characters
// without escaping: "passed" becomes "6:passed", and an empty field "0:".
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
    // The claimed size is compared with what follows the colon, so a huge number cannot overflow a
    // sum. For "6:passed4:1500" the colon is at 1 and 12 characters follow it; 6 fits, and
    // "4:1500" is left for the next call. On failure `from` stays as it was.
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
    if (*kind == "returned" || *kind == "threw") {
        answer.statement_returned = true;
        answer.statement_threw = *kind == "threw";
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
    // This relies on the wording of describe_exit: a text that does not begin with "exit status"
    // is reported as a crash.
    if (how.starts_with("exit status")) {
        return "the isolated case ended its process with " + how + " before the case finished";
    }
    return "the isolated case crashed: " + how;
}

// How a child that answered `answered` ended otherwise than with exit status 0, as the case's
// failure: at its exit, or by a thread it left.
std::string ended_after(std::string_view answered, std::uint32_t exit_code) {
    std::string const how = platform::describe_exit(exit_code);
    std::string const start =
        "the isolated case " + std::string(answered) + ", but its process then ";
    if (how.starts_with("exit status")) {
        return start + "ended with " + how;
    }
    return start + "crashed: " + how;
}

// The child wrote the backtrace note with its first failure; the run shows it once.
void keep_note_once(std::string& output) {
    std::string const note = backtrace_note();
    // take_backtrace_note is asked only after the note was found, so an output without it makes no
    // claim on the single showing. When the answer is false, the note is cut out of this output.
    if (std::size_t const at = output.find(note);
        at != std::string::npos && !take_backtrace_note()) {
        output.erase(at, note.size());
    }
}

// A name no other child's temporary directory has.
std::string random_suffix() {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(platform::os_random_u64()));
    return text;
}

// A temporary directory of the child's own, which the child's environment names, so that what
// it leaves there (the homes of a case ended at its limit) is removed after it. Enrolled for
// removal before it is made, and made and removed under its lock: an end of the process that
// comes at any moment finds it not made (and then it never is) or whole.
class ChildTemporary {
public:
    static Result<std::unique_ptr<ChildTemporary>> make(platform::ChildCommand& command) {
        auto made = std::make_unique<ChildTemporary>();
        ChildTemporary* const temporary = made.get();
        auto enrolled = enroll_release([temporary] { temporary->remove(end_patience); });
        if (!enrolled) {
            return std::move(enrolled).error();
        }
        made->release_ = std::move(enrolled).value();
        std::lock_guard const guard(made->lock_);
        if (made->ended_) {
            return custom_error(IoErrorKind::Interrupted, "the process is ending");
        }
        auto const base = platform::temp_directory();
        if (!base) {
            return base.error();
        }
        auto directory = platform::OwnedDirectory::create(
            base.value(), platform::native_from_utf8("verdict-isolated-" + random_suffix()));
        if (!directory) {
            return std::move(directory).error();
        }
        for (auto const name : platform::temp_directory_variables()) {
            command.environment.emplace_back(platform::native_from_utf8(name),
                                             directory.value().path().native());
        }
        made->directory_.emplace(std::move(directory).value());
        return made;
    }

    // Once, after the child or by the end of the process, whichever comes first; the end of the
    // process waits only a while for the child's side (a crashed thread may hold the lock).
    void remove(std::chrono::milliseconds patience) noexcept {
        if (!lock_within(lock_, patience)) {
            return;
        }
        std::lock_guard const guard(lock_, std::adopt_lock);
        if (!ended_ && directory_) {
            directory_->remove();
        }
        ended_ = true;
    }

private:
    static constexpr std::chrono::milliseconds end_patience = 5s;
    std::mutex lock_;
    std::optional<platform::OwnedDirectory> directory_;
    bool ended_ = false;
    // Last, so that it is withdrawn first: a removal by the end of the process that has begun
    // finishes before the rest goes.
    EnrolledRelease release_;
};

// What the children of the isolated cases running now have printed, by case id: read by the end
// of a process that crashes meanwhile. Never destroyed: the process may end while cases run.
struct PrintedSoFar {
    std::mutex lock;
    std::string bytes;
    bool complete = false; // the child's run is over and all it printed came
};
struct LiveOutputs {
    std::mutex lock;
    bool kept = false; // the process is ending: what was printed stays for its report
    std::map<std::uint64_t, std::shared_ptr<PrintedSoFar>> cases;
};

LiveOutputs& live_outputs() {
    static auto* const outputs = new LiveOutputs;
    return *outputs;
}

std::shared_ptr<PrintedSoFar> printing(std::uint64_t id) {
    auto printed = std::make_shared<PrintedSoFar>();
    auto& live = live_outputs();
    std::lock_guard const guard(live.lock);
    live.cases[id] = printed;
    return printed;
}

// What the child printed, once its run is over; once the process is ending, the crash report's.
CapturedOutput printed_by_the_end(std::uint64_t id, PrintedSoFar& printed) {
    auto& live = live_outputs();
    std::lock_guard const guard(live.lock);
    std::lock_guard const held(printed.lock);
    printed.complete = true;
    if (live.kept) {
        return {};
    }
    live.cases.erase(id);
    return std::move(printed.bytes);
}

const std::optional<std::filesystem::path>& this_executable() {
    // Looked up at the first call and kept, a failed lookup included, so later requests get the
    // same answer.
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
    // The presence of this variable is what makes the new process act as a child: started_as_child
    // tests for it before anything else is decided.
    command.environment.emplace_back(platform::native_from_utf8(setting_name(Setting::IsolatedRun)),
                                     platform::native_from_utf8(request_text(request)));
    return command;
}

} // namespace

std::string started_text() {
    std::string text;
    put_field(text, "started");
    return text;
}

std::string request_text(const ChildRequest& request) {
    return request.channel + " " + std::to_string(request.death_check) + " " + request.case_name;
}

std::optional<ChildRequest> parse_request(std::string_view text) {
    std::size_t const first = text.find(' ');
    std::size_t const second = first == std::string_view::npos ? first : text.find(' ', first + 1);
    // This covers no space, only one space, and an empty token. In "ab 2 my case" the spaces are
    // at 2 and 4, which gives the token "ab", the check 2 and the name "my case".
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

std::string answer_text(const ChildAnswer& answer) {
    std::string body;
    std::string kind = answer.statement_threw ? "threw" : "returned";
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
    std::string record;
    put_field(record, body);
    return record;
}

std::optional<ChildAnswer> read_answer(std::string_view channel) {
    std::string const started = started_text();
    if (channel.starts_with(started)) {
        channel.remove_prefix(started.size());
    }
    auto const body = next_field(channel);
    if (!body || !channel.empty()) {
        return std::nullopt;
    }
    return parse_answer(*body);
}

Result<platform::ChildOutput> run_request(ChildRequest request, bool err_into_out,
                                          std::optional<Duration> time_limit,
                                          std::function<void(std::string_view)> out_to) {
    auto channel = platform::open_child_channel();
    if (!channel) {
        return std::move(channel).error();
    }
    request.channel = channel.value()->number;
    auto command = child_command(request);
    if (!command) {
        return std::move(command).error();
    }
    auto temporary = ChildTemporary::make(command.value());
    if (!temporary) {
        return std::move(temporary).error();
    }
    command.value().channel = std::move(channel).value();
    command.value().err_into_out = err_into_out;
    command.value().time_limit = time_limit;
    command.value().limit_from = started_text();
    command.value().out_to = std::move(out_to);
    command.value().outputs_after_exit = outputs_after_exit;
    auto output = platform::run_child(command.value());
    // Whatever the child left there when it was ended goes with it.
    temporary.value()->remove(std::chrono::hours(24));
    return output;
}

CompletedCase run_isolated_case(const ExecutionPlan& plan, const ScheduledCase& scheduled) {
    auto const& descriptor = scheduled.descriptor();
    auto const start = std::chrono::steady_clock::now();
    auto const printed = printing(scheduled.id);
    auto ran = run_request({{}, 0, descriptor.name}, true, time_limit_of(plan, descriptor),
                           [printed](std::string_view bytes) {
                               std::lock_guard const guard(printed->lock);
                               printed->bytes.append(bytes);
                           });
    CapturedOutput output = printed_by_the_end(scheduled.id, *printed);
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
    auto answer = read_answer(child.channel);
    keep_note_once(output);
    CaseOutcome outcome;
    if (child.timed_out) {
        outcome = FailedWithMessage{time_limit_text(*time_limit_of(plan, descriptor))};
    } else if (!answer || answer->statement_returned) {
        outcome = FailedWithMessage{ended_early(child.exit_code)};
    } else if (child.exit_code != 0 && !is_failing(answer->outcome)) {
        // The answer counts only once the process has ended well: what came after the case (its
        // exit, a static's destructor, a thread it left) failed it.
        outcome = FailedWithMessage{ended_after(
            std::holds_alternative<Ignored>(answer->outcome) ? "skipped itself" : "passed",
            child.exit_code)};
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

void keep_isolated_outputs() noexcept {
    auto& live = live_outputs();
    if (lock_within(live.lock, 500ms)) {
        live.kept = true;
        live.lock.unlock();
    }
}

std::optional<CapturedOutput> isolated_output_now(std::uint64_t id,
                                                  std::chrono::milliseconds patience) {
    std::shared_ptr<PrintedSoFar> printed;
    {
        auto& live = live_outputs();
        if (!lock_within(live.lock, patience)) {
            return std::nullopt;
        }
        std::lock_guard const guard(live.lock, std::adopt_lock);
        auto const found = live.cases.find(id);
        if (found == live.cases.end()) {
            return std::nullopt;
        }
        printed = found->second;
    }
    auto const give_up = std::chrono::steady_clock::now() + patience;
    for (;;) {
        bool const late = std::chrono::steady_clock::now() >= give_up;
        if (lock_within(printed->lock, late ? 0ms : 10ms)) {
            std::lock_guard const guard(printed->lock, std::adopt_lock);
            if (printed->complete || late) {
                return printed->bytes;
            }
        } else if (late) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(1ms);
    }
}

} // namespace verdict
