/*
 * Ends the running case by throwing `CaseSkipped`, with a reason if one is given.
 */
#include "verdict/skip.hpp"

namespace verdict {

void skip_case() {
    throw CaseSkipped();
}

void skip_case(std::string reason) {
    throw CaseSkipped(std::move(reason));
}

} // namespace verdict
