/*
 * Reports the selected cases without running them, through the reporter and an optional log, and
 * separately writes their tags to a file. Both functions walk select_cases with the options they
 * are given, so the same arguments give the same cases. The first error ends either one and is
 * returned to the caller.
 */
#include "runner/run/listing.hpp"

#include "runner/front/selection.hpp"
#include "runner/platform/files.hpp"
#include "runner/report/json_text.hpp"
#include "runner/report/log_file.hpp"
#include "runner/run/choose_reporter.hpp"
#include "runner/util/text.hpp"

#include <optional>
#include <string>

namespace verdict {

Result<void> list_cases(const RunnerOptions& options, const std::vector<Case>& cases) {
    auto const reporter = choose_reporter(options, std::nullopt);
    // Opened before listing_start, so a log that cannot be opened ends the call before the listing
    // begins.
    auto log = open_log_file(options);
    if (!log) {
        return std::move(log).error();
    }
    if (auto started = reporter->listing_start(); !started) {
        return started;
    }
    ListingCounts counts;
    for (auto const& listed : select_cases(options, cases)) {
        bool const benchmark = listed.is_benchmark();
        // Ignored cases are counted by kind as well: an ignored benchmark adds one to both
        // benchmarks and ignored.
        ++(benchmark ? counts.benchmarks : counts.tests);
        if (listed.descriptor.ignore) {
            ++counts.ignored;
        }
        if (auto written = reporter->case_listed(listed.descriptor, benchmark); !written) {
            return written;
        }
        // A successful open may still hold no log, when none was asked for.
        if (log.value()) {
            if (auto logged = log.value()->write(listing_log_line(listed.descriptor, benchmark));
                !logged) {
                return logged;
            }
        }
    }
    return reporter->listing_end(counts);
}

Result<void> write_listed_tags(const RunnerOptions& options, const std::vector<Case>& cases,
                               const Settings& settings) {
    auto const file = settings.path(Setting::TagsFile);
    if (!file) {
        return {};
    }
    // Gathered whole and written once; an empty selection still writes an empty file.
    std::string lines;
    for (auto const& listed : select_cases(options, cases)) {
        std::string tags;
        for (auto const& tag : listed.descriptor.tags) {
            // Separators go only between tags: "slow" and "net" give "slow;net".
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
