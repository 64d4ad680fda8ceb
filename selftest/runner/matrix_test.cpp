// The fault matrix: every way a case runs (matrix_suite's `way::` cases) against every fault, one
// test a cell. Each cell runs the suite three times (the console with the build engines' record,
// the JSON stream, the JUnit document) and checks what must follow: the case's outcome is true
// and charged to it alone, every report is whole and well-formed, the run ends in a bounded time,
// and nothing is left (no process a victim or its tool ran in, nothing in the temporary
// directory). A cell that cannot hold where it runs skips with the platform limit that stops it;
// README's fault table lists every cell. The GoogleTest front is a way of its own: its test runs
// through verdict::gtest_main's run (matrix_suite built for the front), whose reports are its
// console and its XML document.
#include "report_support.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace platform = verdict::platform;

bool posix() {
    return platform::path_separator == '/';
}

enum class Way {
    Worker,
    CapturingThread,
    PlainThread,
    Isolated,
    DeathCheck,
    Tool,
    Section,
    Typed,
    Parameterised,
    GtestFront,
};

struct WayInfo {
    Way way;
    std::string_view label; // in the cell's name
    std::string_view name;  // the case's name
};

constexpr WayInfo ways[] = {
    {Way::Worker, "worker", "way::worker"},
    {Way::CapturingThread, "capturing_thread", "way::capturing_thread"},
    {Way::PlainThread, "plain_thread", "way::plain_thread"},
    {Way::Isolated, "isolated", "way::isolated"},
    {Way::DeathCheck, "death_check", "way::death_check"},
    {Way::Tool, "tool", "way::tool"},
    {Way::Section, "section", "way::section"},
    {Way::Typed, "typed", "way::typed<int>"},
    {Way::Parameterised, "parameterised", "way::parameterised/only"},
    {Way::GtestFront, "gtest_front", "way::front"},
};

enum class Fault {
    CheckEarly,
    CheckLate,
    CheckAfterResult,
    Crash,
    StackOverflow,
    Exit,
    QuickExit,
    AbortAtExit,
    AbortInStaticDestructor,
    Hang,
    HangHoldingOutput,
    Interruption,
    TwoInterruptions,
    CrashAndSignal,
    TempFull,
    TempReadOnly,
    TempMissing,
    TempLongPath,
    DescriptorsShort,
    AddressSpaceShort,
    TinyStacks,
};

struct FaultInfo {
    Fault fault;
    std::string_view label;
    std::string_view suite_fault; // what MATRIX_FAULT tells the victim to do
};

constexpr FaultInfo faults[] = {
    {Fault::CheckEarly, "check_early", "check_early"},
    {Fault::CheckLate, "check_late", "check_late"},
    {Fault::CheckAfterResult, "check_after_result", "check_after_result"},
    {Fault::Crash, "crash", "crash"},
    {Fault::StackOverflow, "stack_overflow", "stack_overflow"},
    {Fault::Exit, "exit", "exit"},
    {Fault::QuickExit, "quick_exit", "quick_exit"},
    {Fault::AbortAtExit, "abort_at_exit", "abort_at_exit"},
    {Fault::AbortInStaticDestructor, "abort_in_static_destructor", "abort_in_static_destructor"},
    {Fault::Hang, "hang", "hang"},
    {Fault::HangHoldingOutput, "hang_holding_output", "hang_holding_output"},
    {Fault::Interruption, "interruption", "wait"},
    {Fault::TwoInterruptions, "two_interruptions", "wait"},
    {Fault::CrashAndSignal, "crash_and_signal", "crash_soon"},
    {Fault::TempFull, "temp_full", "print_large"},
    {Fault::TempReadOnly, "temp_read_only", "print_large"},
    {Fault::TempMissing, "temp_missing", "print_large"},
    {Fault::TempLongPath, "temp_long_path", "print_large"},
    {Fault::DescriptorsShort, "descriptors_short", "print_large"},
    {Fault::AddressSpaceShort, "address_space_short", "print_large"},
    {Fault::TinyStacks, "tiny_stacks", "print_large"},
};

struct Cell {
    WayInfo way;
    FaultInfo fault;
};

void PrintTo(const Cell& cell, std::ostream* out) {
    *out << cell.way.label << " x " << cell.fault.label;
}

// How the run must end.
enum class End {
    Judged,      // status 0 when the victim passed, 101 when it failed
    FailsTheRun, // status 101 whatever the victim's own outcome
    Crashed,     // by the crash's own status; the reports completed
    Exited,      // status 101 after an exit during the run; the reports completed
    PastLimit,   // status 101 when an in-process case passed its limit; the reports completed
    Interrupted, // by the signal; the JUnit documents completed, the others as they stood
    Aborted,     // by abort after the run had reported: the abort's status, the reports whole
    // (on the GoogleTest front, status 1 where verdict's own runs end with 101)
    CrashedOrInterrupted, // as Interrupted when the signal came first, else as unless_interrupted
};

enum class Outcome { Passed, Failed, Either };

struct Expected {
    End end = End::Judged;
    Outcome victim = Outcome::Failed;
    // A case beside the victim may fail, as documented, by a failure on a thread of no case or as
    // a case left unfinished when the process ended; otherwise it passes.
    bool bystander_may_fail = false;
    std::string_view limit;                // not empty: the cell cannot hold here, for this reason
    End unless_interrupted = End::Crashed; // for CrashedOrInterrupted
};

bool in_process(Way way) {
    return way != Way::Isolated && way != Way::DeathCheck;
}

// The time limit of every case of the suite: enough for a case beside the victim, which waits
// up to a second for it, and for the start of a child process, which the sanitizers and a loaded
// machine make slow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int case_limit_s = 5;
#else
constexpr int case_limit_s = 3;
#endif

constexpr std::uint32_t sigabrt = 6;
constexpr std::uint32_t sigsegv = 11;
constexpr std::uint32_t sigterm = 15;

Expected expected_for(const Cell& cell) {
    Way const way = cell.way.way;
    Expected e;
    switch (cell.fault.fault) {
    case Fault::CheckEarly:
    case Fault::CheckLate:
        // A plain thread belongs to no case: its failure goes with every case running. A known
        // fault of the front: a failure in its test's thread_local destructors, which run once
        // the front has closed the test's record, goes with every test running too.
        e.bystander_may_fail = way == Way::PlainThread ||
                               (way == Way::GtestFront && cell.fault.fault == Fault::CheckLate);
        if (way == Way::GtestFront && cell.fault.fault == Fault::CheckLate && !posix()) {
            e.limit = "a known fault of the front: under wine, a failed check in a thread_local "
                      "destructor of its test's thread leaves the run hanging";
        }
        break;
    case Fault::CheckAfterResult:
        // Its case has ended. In the process the run must not pass for it, whatever the case's
        // own line said; a child process that ended took the check with it.
        // The front's test leaves a plain thread (GoogleTest has no threads of a test's own).
        e.bystander_may_fail = way == Way::PlainThread || way == Way::GtestFront;
        e.victim = way == Way::DeathCheck ? Outcome::Failed
                   : way == Way::Isolated ? Outcome::Passed
                                          : Outcome::Either;
        e.end = in_process(way) ? End::FailsTheRun : End::Judged;
        break;
    case Fault::Crash:
    case Fault::StackOverflow:
    case Fault::Exit:
    case Fault::QuickExit:
        if (way == Way::DeathCheck) {
            e.victim = Outcome::Passed; // what the check asks for
        } else if (in_process(way)) {
            bool const exits =
                cell.fault.fault == Fault::Exit || cell.fault.fault == Fault::QuickExit;
            e.end = exits ? End::Exited : End::Crashed;
            e.bystander_may_fail = true;
        }
        if (cell.fault.fault == Fault::StackOverflow && way == Way::PlainThread && posix()) {
            e.limit = "a stack overflow on a plain std::thread leaves the system no stack to run "
                      "a handler on";
        }
        if (cell.fault.fault == Fault::StackOverflow && in_process(way) && !posix()) {
            e.limit = "under wine, which the Windows pass runs on, a stack overflow ends the "
                      "overflowing thread alone, not the process";
        }
        if (cell.fault.fault == Fault::QuickExit && !posix()) {
            e.limit = "the Windows C library has no quick_exit";
        }
        break;
    case Fault::AbortAtExit:
    case Fault::AbortInStaticDestructor:
        if (in_process(way)) {
            // The case passed, and the process aborted once the run had ended.
            e.end = End::Aborted;
            e.victim = Outcome::Passed;
        }
        break;
    case Fault::Hang:
    case Fault::HangHoldingOutput:
        if (way != Way::Isolated) {
            e.end = End::PastLimit;
        }
        // A known fault of the front: a test's end waits for C stdio's standard output, which
        // the hanging test holds, so a test ending beside it fails as unfinished.
        e.bystander_may_fail =
            way == Way::GtestFront && cell.fault.fault == Fault::HangHoldingOutput;
        break;
    case Fault::Interruption:
    case Fault::TwoInterruptions:
        e.end = End::Interrupted;
        e.bystander_may_fail = true;
        if (!posix()) {
            e.limit = "signals are sent from a POSIX shell";
        }
        break;
    case Fault::CrashAndSignal:
        // Whichever comes first decides how the run ends. A crash in a child process of its own
        // or a death check's ends the child alone: the run may then end before the signal.
        e.end = End::CrashedOrInterrupted;
        e.unless_interrupted = in_process(way) ? End::Crashed : End::Judged;
        e.victim = Outcome::Either;
        e.bystander_may_fail = true;
        if (!posix()) {
            e.limit = "signals are sent from a POSIX shell";
        }
        break;
    case Fault::TempFull:
    case Fault::TempReadOnly:
    case Fault::TempMissing:
    case Fault::TempLongPath:
    case Fault::DescriptorsShort:
    case Fault::AddressSpaceShort:
    case Fault::TinyStacks:
        // The victim passes, or fails with its reason where it needs what is short.
        e.victim = Outcome::Either;
        if (!posix() && cell.fault.fault != Fault::TempMissing &&
            cell.fault.fault != Fault::TempLongPath && cell.fault.fault != Fault::TinyStacks) {
            e.limit = "set up through a POSIX shell's limits and mode bits";
        }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        if (cell.fault.fault == Fault::AddressSpaceShort) {
            e.limit = "a sanitizer maps far more address space than the limit leaves";
        }
#endif
        break;
    }
    return e;
}

std::string cell_name(const ::testing::TestParamInfo<Cell>& info) {
    return std::string(info.param.way.label) + "_" + std::string(info.param.fault.label);
}

std::vector<Cell> all_cells() {
    std::vector<Cell> cells;
    for (auto const& fault : faults) {
        for (auto const& way : ways) {
            cells.push_back({way, fault});
        }
    }
    return cells;
}

// A case's name as a report gives it: on the front, `suite.test` in the console and the test's
// own name in the XML document, for `suite::test`.
std::string reported_name(Way way, std::string_view name, bool in_xml) {
    if (way != Way::GtestFront) {
        return std::string(name);
    }
    auto const at = name.find("::");
    return in_xml ? std::string(name.substr(at + 2))
                  : std::string(name.substr(0, at)) + "." + std::string(name.substr(at + 2));
}

// The state the front's console gives a test: "ok", "FAILED", or "" when it has no ending line.
std::string front_console_state(const std::string& out, std::string_view name) {
    if (out.find("[       OK ] " + std::string(name) + " (") != std::string::npos) {
        return "ok";
    }
    return out.find("[  FAILED  ] " + std::string(name) + " (") != std::string::npos ? "FAILED"
                                                                                     : "";
}

// What one run of the suite gave.
struct Ran {
    std::uint32_t status = 0; // 128 + N for a process ended by signal N
    bool finished = true;     // within the bound
    std::string out;          // the report of the form
    std::string err;
    std::string console; // standard output
};

enum class Form { Console, Json, Junit };

std::string xml_escaped(std::string_view text) {
    std::string escaped;
    for (char const c : text) {
        switch (c) {
        case '<':
            escaped += "&lt;";
            break;
        case '&':
            escaped += "&amp;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// The state a JUnit document gives a case: "passed", "failed", "skipped", or "" when it is not
// there.
std::string junit_state(const std::string& document, std::string_view name) {
    std::string const start = "name=\"" + xml_escaped(name) + "\"";
    auto const at = document.find(start);
    if (at == std::string::npos) {
        return "";
    }
    auto const close = document.find('>', at);
    if (close == std::string::npos) {
        return "";
    }
    if (document[close - 1] == '/') {
        return "passed";
    }
    auto const end = document.find("</testcase>", close);
    std::string const body = document.substr(close, end - close);
    if (body.find("<failure") != std::string::npos) {
        return "failed";
    }
    if (body.find("<skipped") != std::string::npos) {
        return "skipped";
    }
    return "passed";
}

// The state the console report gives a case: "ok", "FAILED", or "" when it has no line.
std::string console_state(const std::string& out, std::string_view name) {
    std::string const line = "test " + std::string(name) + " ... ";
    auto const at = out.find(line);
    if (at == std::string::npos) {
        return "";
    }
    auto const rest = out.substr(at + line.size(), out.find('\n', at) - at - line.size());
    return rest.rfind("ok", 0) == 0 ? "ok" : rest.rfind("FAILED", 0) == 0 ? "FAILED" : rest;
}

// The event the JSON stream gives a case's end: "ok", "failed", ..., or "".
std::string json_state(const std::string& out, std::string_view name) {
    std::regex const line(
        "\\{ \"type\": \"test\", \"name\": \"" +
        std::regex_replace(std::string(name), std::regex(R"([\[\]{}()*+?.\\^$|])"), R"(\$&)") +
        "\", \"event\": \"([a-z_]+)\"");
    std::smatch found;
    return std::regex_search(out, found, line) ? found[1].str() : "";
}

class Matrix : public ::testing::TestWithParam<Cell> {
protected:
    void SetUp() override {
        fs::create_directories(tmp_);
        fs::create_directories(records_);
    }

    // The settings the fault needs, beside the suite's own.
    std::vector<std::pair<std::string, std::string>> settings(const fs::path& record) const {
        auto const& cell = GetParam();
        std::vector<std::pair<std::string, std::string>> all = {
            {"MATRIX_FAULT", std::string(cell.fault.suite_fault)},
            {"MATRIX_DIR", records_.string()},
            {"MATRIX_CRASH_AFTER_MS", std::to_string(crash_after_ms_)},
            {"VERDICT_UNSTABLE", ""},
            {"VERDICT_CASE_TIME_LIMIT", std::to_string(case_limit_s)},
            {"VERDICT_TOOL_quill", selftest::fake_quill().string()},
            {"FAKE_QUILL_SLEEP_MS", "300"},
            {"FAKE_QUILL_CHILD_SLEEP_MS", "60000"},
            {"FAKE_QUILL_PIDS", (records_ / "tool_pids").string()},
            {"XML_OUTPUT_FILE", record.string()},
            {std::string(selftest::temp_dir_variable()), temp_setting().string()},
        };
        if (cell.fault.fault == Fault::TinyStacks) {
            all.emplace_back("VERDICT_MIN_STACK", "16384");
        }
        return all;
    }

    fs::path temp_setting() const {
        switch (GetParam().fault.fault) {
        case Fault::TempMissing:
            return tmp_ / "missing" / "here";
        case Fault::TempLongPath:
            return long_tmp_;
        default:
            return tmp_;
        }
    }

    void prepare_temp() {
        auto const fault = GetParam().fault.fault;
        if (fault == Fault::TempLongPath) {
            long_tmp_ = tmp_;
            // Past what most tools think a path may hold, still short of the system's limit
            // (on Windows, past the 260 characters its temporary directory may have).
            for (int i = 0; i < (posix() ? 12 : 2); ++i) {
                long_tmp_ /= std::string(posix() ? 200 : 150, char('a' + i));
            }
            fs::create_directories(long_tmp_);
        }
    }

    // The shell's lines that set up the fault's limits.
    std::string limits() const {
        switch (GetParam().fault.fault) {
        case Fault::TempReadOnly:
            return "chmod 555 '" + tmp_.string() + "'\n";
        case Fault::TempFull:
            // Writes past 256 KiB fail with EFBIG rather than end the process.
            return "trap '' XFSZ\nulimit -f 512\n";
        case Fault::DescriptorsShort:
            return "ulimit -n 24\n";
        case Fault::AddressSpaceShort:
            return "ulimit -v 60000\n";
        default:
            return "";
        }
    }

    bool front() const { return GetParam().way.way == Way::GtestFront; }

    fs::path front_document() const { return scratch_ / "document.xml"; }

    std::vector<std::string> arguments(Form form) const {
        if (front()) {
            std::vector<std::string> args = {"--gtest_worker_threads=3"};
            if (form == Form::Junit) {
                args.push_back("--gtest_output=xml:" + front_document().string());
            }
            return args;
        }
        std::vector<std::string> args = {"--test-threads", "3"};
        if (form == Form::Json || form == Form::Junit) {
            args.insert(args.end(), {"-Z", "unstable-options", "--format",
                                     form == Form::Json ? "json" : "junit"});
        }
        args.insert(args.end(), {"--exact", "matrix::a_before", "matrix::alongside",
                                 std::string(GetParam().way.name)});
        return args;
    }

    fs::path program() const {
        return front() ? selftest::matrix_gtest_suite() : selftest::matrix_suite();
    }

    // The report a form checks: the front writes its XML document to a file.
    std::string front_out(Form form, const std::string& out) const {
        return front() && form == Form::Junit ? selftest::read_file(front_document()) : out;
    }

    Ran run(Form form, const fs::path& record) {
        auto const& fault = GetParam().fault.fault;
        auto const env = settings(record);
        if (!posix()) {
            auto const ran = selftest::run_program(program(), arguments(form), env);
            return {ran.exit_code, !ran.timed_out, front_out(form, ran.out), ran.err, ran.out};
        }
        std::string line = "set -m\n" + limits();
        for (auto const& [name, value] : env) {
            line += "export " + name + "='" + value + "'\n";
        }
        line += "\"$0\"";
        for (auto const& argument : arguments(form)) {
            line += " '" + argument + "'";
        }
        line += " > '" + (scratch_ / "out").string() + "' 2> '" + (scratch_ / "err").string() +
                "' &\nsuite=$!\n";
        if (fault == Fault::Interruption || fault == Fault::TwoInterruptions ||
            fault == Fault::CrashAndSignal) {
            // At a moment drawn at random once the case under test has begun, whatever the start
            // of the process took (the first moments of a run have tests of their own).
            std::string const signal = fault == Fault::CrashAndSignal ? "TERM" : "INT";
            line += "i=0\nwhile [ $i -lt 1000 ] && [ ! -e '" + (records_ / "started").string() +
                    "' ]; do sleep 0.01; i=$((i+1)); done\nsleep " +
                    std::to_string(signal_after_ms_ / 1000.0) + "\nkill -" + signal + " $suite\n";
            if (fault == Fault::TwoInterruptions) {
                line += "kill -INT $suite 2>/dev/null\n";
            }
        }
        // The bound: a run still going after it is ended, and counts as not finished.
        // It holds none of the shell's output, and takes its sleep with it when it is ended.
        line += "( exec > /dev/null 2>&1; sleep 60 & nap=$!; trap 'kill $nap; exit' TERM; "
                "wait $nap; kill -KILL $suite ) &\nwatch=$!\nwait $suite\nstatus=$?\n"
                "kill $watch 2>/dev/null\necho $status\n";
        auto const ran = selftest::run_shell(line, program(), "bash");
        Ran result;
        result.status = static_cast<std::uint32_t>(std::stoul(ran.out.empty() ? "0" : ran.out));
        result.finished = result.status != 128 + 9;
        result.console = selftest::read_file(scratch_ / "out");
        result.out = front_out(form, result.console);
        result.err = selftest::read_file(scratch_ / "err");
        return result;
    }

    // Every process a victim or its tool ran in is gone, and the temporary directory holds
    // nothing but the directories the test made for the fault.
    void expect_nothing_left(std::string_view form) {
        std::vector<std::uint64_t> pids;
        for (auto const* file : {"pids", "tool_pids"}) {
            std::istringstream lines(selftest::read_file(records_ / file));
            for (std::uint64_t pid = 0; lines >> pid;) {
                pids.push_back(pid);
            }
        }
        EXPECT_TRUE(selftest::all_gone(pids)) << form << ": a process outlived the run";
        std::error_code ignored;
        fs::permissions(tmp_, fs::perms::owner_all, fs::perm_options::add, ignored);
        std::vector<fs::path> made;
        for (auto const& component : {long_tmp_, temp_setting()}) {
            for (fs::path part = component;
                 !part.empty() && part != tmp_ && part != part.parent_path();
                 part = part.parent_path()) {
                made.push_back(part);
            }
        }
        std::string left;
        for (fs::recursive_directory_iterator it(tmp_, ignored), end; it != end;
             it.increment(ignored)) {
            if (ignored) {
                left += " (could not be read: " + ignored.message() + ")";
                break;
            }
            auto const& entry = *it;
            auto const name = entry.path().filename().string();
            // The thread sanitizer's scratch file, which a process ended while the sanitizer
            // starts up leaves behind: not the run's.
            if (name.rfind("tsan.rodata.", 0) != 0 &&
                std::find(made.begin(), made.end(), entry.path()) == made.end()) {
                left += " " + entry.path().lexically_relative(tmp_).string().substr(0, 80);
            }
        }
        EXPECT_EQ(left, "") << form << ": left in the temporary directory";
        fs::remove_all(records_, ignored);
        fs::create_directories(records_);
    }

    // The victim's state in one report agrees with what the cell expects.
    void expect_victim(std::string_view form, const std::string& state, const Expected& e,
                       std::string_view passed, std::string_view failed) {
        if (e.victim == Outcome::Passed) {
            EXPECT_EQ(state, passed) << form;
        } else if (e.victim == Outcome::Failed) {
            EXPECT_EQ(state, failed) << form;
        } else {
            EXPECT_TRUE(state == passed || state == failed) << form << ": " << state;
        }
    }

    void expect_bystanders(std::string_view form, const Expected& e,
                           const std::function<std::string(std::string_view)>& state,
                           std::string_view passed, std::string_view failed, bool xml) {
        // The first bystander has passed before the fault comes, but a process that ends at once
        // may end before the run has heard of it.
        auto const before = state(reported_name(GetParam().way.way, "matrix::a_before", xml));
        if (e.end == End::Judged || e.end == End::FailsTheRun || e.end == End::Aborted) {
            EXPECT_EQ(before, passed) << form;
        } else {
            EXPECT_TRUE(before == passed || before == failed) << form << ": " << before;
        }
        auto const alongside = state(reported_name(GetParam().way.way, "matrix::alongside", xml));
        if (e.bystander_may_fail) {
            EXPECT_TRUE(alongside == passed || alongside == failed || alongside == "")
                << form << ": " << alongside;
        } else {
            EXPECT_EQ(alongside, passed) << form;
        }
    }

    // A failed run's status.
    std::uint32_t failed_status() const { return front() ? 1u : 101u; }

    void expect_status(std::string_view form, const Ran& ran, const Expected& e,
                       bool victim_passed) {
        EXPECT_TRUE(ran.finished) << form << ": the run did not end within its bound";
        switch (e.end) {
        case End::Judged:
            EXPECT_EQ(ran.status, victim_passed ? 0u : failed_status()) << form << ": " << ran.err;
            break;
        case End::FailsTheRun:
            EXPECT_EQ(ran.status, failed_status()) << form << ": " << ran.err;
            break;
        case End::Crashed: {
            std::uint32_t const expected = posix() ? 128 + sigsegv : 0xC00000FDu;
            if (posix()) {
                EXPECT_EQ(ran.status, expected) << form << ": " << ran.err;
            } else {
                EXPECT_GE(ran.status, 0xC0000000u) << form << ": " << ran.err;
            }
            EXPECT_NE(ran.err.find("error: the process crashed"), std::string::npos)
                << form << ": " << ran.err;
            break;
        }
        case End::Exited:
            EXPECT_EQ(ran.status, failed_status()) << form << ": " << ran.err;
            EXPECT_NE(ran.err.find("error: the process was ended by"), std::string::npos)
                << form << ": " << ran.err;
            break;
        case End::PastLimit:
            EXPECT_EQ(ran.status, failed_status()) << form << ": " << ran.err;
            EXPECT_NE(ran.err.find("error: the run was ended: a case did not finish within " +
                                   std::to_string(case_limit_s) + " s"),
                      std::string::npos)
                << form << ": " << ran.err;
            break;
        case End::Interrupted:
            EXPECT_EQ(ran.status,
                      128 + (GetParam().fault.fault == Fault::CrashAndSignal ? sigterm : 2u))
                << form << ": " << ran.err;
            break;
        case End::Aborted:
            EXPECT_EQ(ran.status, posix() ? 128 + sigabrt : 3u) << form << ": " << ran.err;
            break;
        case End::CrashedOrInterrupted: // resolved by the run's status before this
            break;
        }
    }

    // A JUnit document is one whole document: read by a real parser where there is one.
    void expect_whole_junit(std::string_view form, const std::string& document) {
        auto const end = document.find_last_not_of('\n');
        std::string const trimmed = end == std::string::npos ? "" : document.substr(0, end + 1);
        EXPECT_TRUE(trimmed.starts_with("<?xml") && trimmed.ends_with("</testsuites>"))
            << form << ": not a whole document:\n"
            << document;
        if (selftest::report::have_python()) {
            EXPECT_EQ(selftest::report::run_script("read_xml.py", document).exit_code, 0u)
                << form << ":\n"
                << document;
        }
    }

    selftest::ScratchDir scratch_;
    fs::path const tmp_ = scratch_ / "tmp";
    fs::path long_tmp_;
    fs::path const records_ = scratch_ / "records";
    int signal_after_ms_ = 0;
    int crash_after_ms_ = 0;
};

TEST_P(Matrix, Holds) {
    auto const& cell = GetParam();
    auto const expected = expected_for(cell);
    if (!expected.limit.empty()) {
        GTEST_SKIP() << expected.limit;
    }
    prepare_temp();
    std::mt19937 random(std::random_device{}());
    auto const way = cell.way.way;
    auto const victim = reported_name(way, cell.way.name, true);
    auto const console_victim = reported_name(way, cell.way.name, false);
    for (Form const form : {Form::Console, Form::Json, Form::Junit}) {
        if (way == Way::GtestFront && form == Form::Json) {
            continue; // the front writes no JSON yet
        }
        signal_after_ms_ = std::uniform_int_distribution<int>(0, 40)(random);
        crash_after_ms_ = std::uniform_int_distribution<int>(0, 40)(random);
        auto const record = scratch_ / "record.xml";
        fs::remove(record);
        auto const ran = run(form, record);
        // The undefined-behaviour sanitizer's check of dynamic types reads memory through a pipe
        // of its own: left without a descriptor it reports an object of the right type as of the
        // wrong one and stops the process there, an end of the sanitizer's, not of the run's.
        if (cell.fault.fault == Fault::DescriptorsShort &&
            ran.err.find("runtime error: member ") != std::string::npos &&
            ran.err.find("which does not point to an object of type") != std::string::npos) {
            GTEST_SKIP() << "the undefined-behaviour sanitizer was itself short of descriptors";
        }
        auto e = expected;
        if (e.end == End::CrashedOrInterrupted) {
            e.end = ran.status == 128 + sigterm ? End::Interrupted : e.unless_interrupted;
        }
        std::string const form_name = form == Form::Console ? "console"
                                      : form == Form::Json  ? "json"
                                                            : "junit";
        bool const interrupted = e.end == End::Interrupted;
        // The build engines' record, in every run; on the front, the document its flag names
        // takes its place.
        auto const recorded = selftest::read_file(
            way == Way::GtestFront && form == Form::Junit ? front_document() : record);
        expect_whole_junit(form_name + " record", recorded);
        auto const record_state = [&](std::string_view name) {
            return junit_state(recorded, name);
        };
        std::string const victim_state = record_state(victim);
        if (!interrupted || victim_state != "skipped") {
            expect_victim(form_name + " record", victim_state, e, "passed", "failed");
        }
        if (!interrupted) {
            expect_bystanders(form_name + " record", e, record_state, "passed", "failed", true);
        }
        expect_status(form_name, ran, e, victim_state == "passed");
        switch (form) {
        case Form::Console:
            if (!interrupted && way == Way::GtestFront) {
                // The summary, whole: the count of the tests that ran, and what passed.
                EXPECT_NE(ran.out.find("\n[==========] 4 tests from 2 test suites ran."),
                          std::string::npos)
                    << "console: no summary:\n"
                    << ran.out;
                EXPECT_NE(ran.out.find("\n[  PASSED  ] "), std::string::npos)
                    << "console: no summary:\n"
                    << ran.out;
                expect_victim("console", front_console_state(ran.out, console_victim), e, "ok",
                              "FAILED");
                expect_bystanders(
                    "console", e,
                    [&](std::string_view name) { return front_console_state(ran.out, name); }, "ok",
                    "FAILED", false);
            } else if (!interrupted) {
                EXPECT_NE(ran.out.find("\ntest result: "), std::string::npos)
                    << "console: no summary:\n"
                    << ran.out;
                expect_victim("console", console_state(ran.out, victim), e, "ok", "FAILED");
                expect_bystanders(
                    "console", e,
                    [&](std::string_view name) { return console_state(ran.out, name); }, "ok",
                    "FAILED", false);
            }
            break;
        case Form::Json:
            if (selftest::report::have_python()) {
                EXPECT_EQ(selftest::report::run_script("check_json_lines.py", ran.out).exit_code,
                          0u)
                    << "json:\n"
                    << ran.out;
            }
            if (!interrupted) {
                auto const last = ran.out.rfind('\n', ran.out.size() - 2);
                std::string_view const suite_end = "{ \"type\": \"suite\", \"event\": \"";
                EXPECT_TRUE(std::string_view(ran.out).substr(last + 1).starts_with(suite_end))
                    << "json: the stream has no end:\n"
                    << ran.out;
                expect_victim("json", json_state(ran.out, victim), e, "ok", "failed");
            }
            break;
        case Form::Junit:
            expect_whole_junit("junit", ran.out);
            if (!interrupted) {
                expect_victim("junit", junit_state(ran.out, victim), e, "passed", "failed");
            }
            break;
        }
        expect_nothing_left(form_name);
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, Matrix, ::testing::ValuesIn(all_cells()), cell_name);

} // namespace
