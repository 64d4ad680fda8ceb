/*
 * Goes through the cases' tags and stops at one CTest could not take as a label: "fast;slow", for
 * example, would be read as two labels. A case without tags passes.
 */
#include "runner/authoring/case_tags.hpp"

#include "runner/case/fatal_stop.hpp"
#include "runner/util/text.hpp"

#include <string>

namespace verdict {

void check_tags(const std::vector<Case>& cases) {
    for (auto const& checked : cases) {
        for (auto const& tag : checked.descriptor.tags) {
            if (tag.empty() || tag.find(';') != std::string::npos) {
                fatal_stop("the case " + quoted_form(checked.descriptor.name) + " has the tag " +
                               quoted_form(tag) + ": a tag must be non-empty and hold no \";\"",
                           declared_position(checked.descriptor));
            }
        }
    }
}

} // namespace verdict
