#pragma once

// The runner's entry: the suite entry, runner_main, and the setting up of a run.

#include "runner/front/options.hpp"
#include "runner/settings/settings.hpp"
#include "verdict/case.hpp"
#include "verdict/result.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace verdict {

// The runner's entry: parses the arguments (the program's name first), then shows the help,
// lists or runs the cases, and gives the process's exit status: 0, or 101 for a bad command
// line, a failed case or an input/output error.
int runner_main(const std::vector<std::string>& arguments, const std::vector<Case>& cases,
                const Settings& settings);

// The suite entry: reads the settings, takes the process's arguments as texts (an argument that
// is not valid text is a fatal stop), names the thread "main", and hands its own copy of the
// table, with the registered cases, to runner_main. A fatal stop anywhere on this thread ends it
// with status 101.
int suite_entry(int argc, char** argv, std::vector<Case> table);

// The process entry of a front of its own over the run (another command line, other reports),
// called from the suite's own main: the steps suite_entry takes around its work (the thread named,
// the watch for the process's end, the premature-exit file, a fatal stop ending it with status
// 101, cases an early stop left running ended with the process) around `body`, whose status it
// gives.
int hosted_entry(const std::function<int(const Settings&)>& body);

// Creates the file, or brings its time of change to now: the sharding status file.
Result<void> touch_file(const std::filesystem::path& path);

// Runs the selected cases and reports them; the final verdict, or the input/output error that
// ended the run.
Result<bool> run_cases(const RunnerOptions& options, const std::vector<Case>& cases,
                       const Settings& settings);

} // namespace verdict
