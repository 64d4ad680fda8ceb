#pragma once

#include "case.hpp"

#include <string>
#include <vector>

namespace verdict {

// The runner's entry: parses the arguments (the program's name first), then shows the help,
// lists or runs the cases, and gives the process's exit status: 0, or 101 for a bad command
// line, a failed case or an input/output error.
int runner_main(const std::vector<std::string>& arguments, const std::vector<Case>& cases);

// The suite entry: takes the process's arguments as texts (an argument that is not valid text
// is a fatal stop), names the thread "main", and hands a copy of the table to runner_main. A
// fatal stop anywhere on this thread ends it with status 101.
int suite_entry(int argc, char** argv, const std::vector<Case>& table);

} // namespace verdict
