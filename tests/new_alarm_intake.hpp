#pragma once

#include "intake/isolated_home.hpp"
#include "intake/tool_command.hpp"

#include <verdict/verdict.hpp>

#include <filesystem>

using intake::ToolCommand;
using Ok = void; // a case passes by returning and fails by raising

// Fills an isolated home with the files and the state directory the tool expects, locates the
// tool, and returns its command with HOME, USERPROFILE and SPT_HOME pointed into the home.
ToolCommand build_home_fixture(const std::filesystem::path& home);

Ok message_file_body_accepted();
Ok positional_mangled_body_rejected();
Ok stdin_body_accepted();
