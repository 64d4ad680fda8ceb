// Acceptance cases for the new-alarm command of quill: each runs the tool once, in an isolated
// home of its own, and judges its exit code and standard error. A failure is reported at the
// line and column of its check, and those positions are part of what the suite promises (a test
// holds them): change this file without moving any check.
// clang-format off
#include "new_alarm_intake.hpp"

#include "intake/fixture.hpp"

#include <verdict/verdict.hpp>

using intake::locate_tool, intake::make_home, intake::ToolOutput;
using intake::ensure_directories, intake::write_file;
namespace fs = std::filesystem;

ToolCommand build_home_fixture(const fs::path& home) {
    fs::path const claude_path = home / ".claude";
    ensure_directories(claude_path).VERDICT_OK;

    // The tool reads where it lives from settings.json. It never starts the path written there,
    // so the path fixed at build time serves even when the suite is pointed at another tool.
    std::string const tool_config = intake::settings_text(intake::build_time_tool_path);

    write_file(claude_path / "settings.json", tool_config).VERDICT_OK;

    // No agent is live yet.
    write_file(claude_path / "LIVE_AGENT_IDS.json",
               intake::live_agent_ids_text)
    .VERDICT_OK;

    fs::path const state_dir = home / "spt";
    ensure_directories(state_dir).VERDICT_OK;

    auto const quill = locate_tool("quill").VERDICT_OK;
    auto const wrapper = intake::runner_wrapper_variable(intake::target_triple);
    ToolCommand command = intake::tool_command_for(quill, verdict::platform::env_text(wrapper));
    command.set_env("HOME", home).set_env("USERPROFILE", home).set_env("SPT_HOME", state_dir);
    return command;
}

// The body on standard input.
Ok stdin_body_accepted() {
    auto const home = make_home().VERDICT_OK;
    ToolCommand command = build_home_fixture(home.path());
    command.append({"new-alarm", "test-id", "+1h"});
    command.set_stdin("stdin reminder body");
    ToolOutput output = command.run()
        .VERDICT_OK;
    std::string const errors = output.take_stderr_text();
    std::string const printed = output.take_stdout_text();

    VERDICT_ASSERT(output.status == 0, "expected success; status=" +
                                           intake::status_text(output.status) +
                                           " stdout=" + printed + " stderr=" + errors);

    // The tool announces the stored alarm on standard error. Standard output may hold anything;
    // it is shown above only to help explain a failed exit. The markers are matched as written,
    // case and all.
    VERDICT_ASSERT(output.stderr_holds("NEW-ALARM-SCHEDULED"),
                   "expected scheduled status; stderr=" + errors);
}

// The body in a file named by --message-file. The file is written before the fixture runs, so
// the tool finds it in place with the rest of the home; the suite passes its path as one
// argument, exactly as formed, and sends nothing on standard input, which the tool sees end at
// once.
Ok message_file_body_accepted() {
    auto const home = make_home().VERDICT_OK;
    fs::path const msg_file = home.path() / "msg.txt";
    write_file(msg_file, "reminder from file\n").VERDICT_OK;

    ToolCommand command = build_home_fixture(home.path());
    command.append({"new-alarm", "test-id", "+1h", "--message-file"});
    command.append(msg_file);

    // The tool must take the body from the file alone. Were it to wait for standard input as
    // well it would still see that input end, since nothing is written there; a tool that
    // hangs keeps the case waiting, as no time limit is set here (the runner still reports a
    // case that runs long).
    ToolOutput output = command.run()
        .VERDICT_OK;
    std::string const errors = output.take_stderr_text();

    VERDICT_ASSERT(output.status == 0, "expected success; status=" +
                                           intake::status_text(output.status) +
                                           " stderr=" + errors);

    // Only standard error is judged here; what the tool printed on standard output is not
    // looked at.
    VERDICT_ASSERT(output.stderr_holds("NEW-ALARM-SCHEDULED"),
                   "expected scheduled status; stderr=" + errors);
}

// A positional body that a POSIX-emulation shell has rewritten into a Windows path must be
// refused with a diagnostic: scheduling it would store the mangled text as the reminder. The
// argument below is what such a shell makes of a body that began with a slash, and it reaches
// the tool as one argument, spaces included.
Ok positional_mangled_body_rejected() {
    auto const home = make_home().VERDICT_OK;
    ToolCommand command = build_home_fixture(home.path());
    command.append({"new-alarm", "test-id", "+1h", "--",
                    "C:/Program Files/Git/gsd-plan-phase 19"});

    // Nothing is sent on standard input, and standard output is not looked at. The exit code
    // is checked first: a tool that schedules the body has failed, whatever markers it writes.
    //
    //
    ToolOutput output = command.run()
        .VERDICT_OK;
    std::string const errors = output.take_stderr_text();

    VERDICT_ASSERT(output.status != 0, "expected non-zero exit; stderr=" + errors);

    // Either marker will do: the tool names the diagnosis, or only says the body is invalid.
    bool const diagnosed = output.stderr_holds("MSYS-mangled") ||
                           output.stderr_holds("NEW-ALARM-INVALID");
    VERDICT_ASSERT(diagnosed, "expected rejection diagnostic; stderr=" + errors);
}
// clang-format on

// The case table, sorted by name; each position is where the case's name is written above.
std::vector<verdict::Case> verdict::suite_cases() {
    return {
        verdict::test("message_file_body_accepted", message_file_body_accepted).at(67, 4),
        verdict::test("positional_mangled_body_rejected", positional_mangled_body_rejected)
            .at(98, 4),
        verdict::test("stdin_body_accepted", stdin_body_accepted).at(42, 4),
    };
}
