#pragma once

#include "intake/fixture.hpp"
#include "intake/tool_command.hpp"
#include "support/support.hpp"

#include <filesystem>

namespace selftest {

// Points the intake cases at the fake tool, with their homes in `tmp` (TMPDIR, or TMP on
// Windows), no runner wrapper, and none of the fake's settings left over from before.
inline void use_fake_tool(ScopedEnv& env, const std::filesystem::path& tmp) {
    env.set_path(temp_dir_variable(), tmp)
        .set_path("VERDICT_TOOL_quill", fake_quill())
        .unset(intake::runner_wrapper_variable(intake::target_triple));
    for (auto const* name :
         {"FAKE_QUILL_STDOUT", "FAKE_QUILL_STDERR", "FAKE_QUILL_EXIT", "FAKE_QUILL_READ_STDIN",
          "FAKE_QUILL_SLEEP_MS", "FAKE_QUILL_BULK_BYTES", "FAKE_QUILL_RECORD", "FAKE_QUILL_ABORT",
          "FAKE_QUILL_CHILD_SLEEP_MS", "FAKE_QUILL_CHILD_HOW", "FAKE_QUILL_PIDS",
          "FAKE_QUILL_LEAVE", "VERDICT_CHILD_TIMEOUT", "VERDICT_CHILD_OUTPUT_LIMIT"}) {
        env.unset(name);
    }
}

} // namespace selftest
