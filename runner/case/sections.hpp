#pragma once

// A case's sections: its body runs once for each leaf section, the code outside the sections
// each time, and a failure report names the sections it was raised in.

#include "verdict/case.hpp"

#include <string>

namespace verdict {

// Runs the entry once, and again for as long as a section of it has not run yet. Stops at the
// first run that fails the case. A run that skips ends there, and the sections not run yet still
// run; once they have, the first skip ends the case, unless one of them failed it.
EntryOutcome run_each_section(const PlainEntry& entry);

// "in section: OUTER / INNER\n" for the sections open on the calling thread; empty outside them.
std::string section_path_line();

} // namespace verdict
