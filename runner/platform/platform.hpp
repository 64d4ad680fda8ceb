#pragma once

// The operating system as the runner sees it: every part of the contract, for the files that use
// most of it. Other code includes the parts it uses. What only this project's tests and tools
// call (for_tests.hpp) and the faults tests arm (faults.hpp) stay out.
//
// The logic both systems share is in this directory; posix/ and windows/ hold the rest, one file
// per concern with the same names on both sides. Nothing outside this directory includes an OS
// header.

#include "runner/platform/child_process.hpp"
#include "runner/platform/environment.hpp"
#include "runner/platform/files.hpp"
#include "runner/platform/kept_stream.hpp"
#include "runner/platform/native_string.hpp"
#include "runner/platform/owned_directory.hpp"
#include "runner/platform/process_end.hpp"
#include "runner/platform/system.hpp"
#include "runner/platform/terminal.hpp"
#include "runner/platform/threads.hpp"
