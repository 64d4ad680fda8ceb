#include "runner/authoring/case_tags.hpp"

#include "runner/platform/files.hpp"
#include "runner/report/json_text.hpp"
#include "runner/front/selection.hpp"
#include "runner/util/text.hpp"
#include "verdict/failure.hpp"

#include <string>

namespace verdict {

void check_tags(const std::vector<Case>& cases) {
    for (auto const& checked : cases) {
        for (auto const& tag : checked.descriptor.tags) {
            if (tag.empty() || tag.find(';') != std::string::npos) {
                raise_failure("the case " + quoted_form(checked.descriptor.name) + " has the tag " +
                                  quoted_form(tag) + ": a tag must be non-empty and hold no \";\"",
                              declared_position(checked.descriptor));
            }
        }
    }
}

Result<void> write_listed_tags(const RunnerOptions& options, const std::vector<Case>& cases,
                               const Settings& settings) {
    auto const file = settings.path(Setting::TagsFile);
    if (!file) {
        return {};
    }
    std::string lines;
    for (auto const& listed : select_cases(options, cases)) {
        std::string tags;
        for (auto const& tag : listed.descriptor.tags) {
            if (!tags.empty()) {
                tags += ';';
            }
            tags += tag;
        }
        lines += "{ \"name\": \"" + escape_json_text(listed.descriptor.name) + "\", \"tags\": \"" +
                 escape_json_text(tags) + "\" }\n";
    }
    if (auto written = platform::write_file(*file, lines); !written) {
        return platform::with_path(std::move(written).error(), *file);
    }
    return {};
}

} // namespace verdict
