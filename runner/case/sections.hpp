#pragma once

// A case's sections: its body runs once for each leaf section, the code outside the sections
// each time, and a failure report names the sections it was raised in.

#include "verdict/case.hpp"

#include <string>

namespace verdict {

// Runs the entry once, and again for as long as a section of it has not run yet. Stops at the
// first run that fails or skips the case.
EntryOutcome run_each_section(const PlainEntry& entry);

// "in section: OUTER / INNER\n" for the sections open on the calling thread; empty outside them.
std::string section_path_line();

} // namespace verdict
