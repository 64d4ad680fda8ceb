/*
 * Prints the case listing to standard output for two reporters. Both write the same line for each
 * case as it arrives; the pretty one then adds a summary, which the terse one leaves out. Neither
 * keeps state between calls, and the result of each write goes back to the caller.
 */
#include "console_report.hpp"

#include "platform/platform.hpp"

#include <string>

namespace verdict {

namespace {

Result<void> write_out(std::string_view text) {
    return platform::write_all(platform::StdStream::Out, text);
}

std::string listed_line(const CaseDescriptor& descriptor, bool is_benchmark) {
    return descriptor.name + (is_benchmark ? ": benchmark\n" : ": test\n");
}

// Adds an "s" unless the count is exactly 1: "0 tests", "1 test", "2 tests".
std::string count_part(std::uint64_t count, std::string_view singular) {
    std::string part = std::to_string(count) + " " + std::string(singular);
    if (count != 1) {
        part += 's';
    }
    return part;
}

} // namespace

Result<void> PrettyReporter::listing_start() { return {}; }

Result<void> PrettyReporter::case_listed(const CaseDescriptor& descriptor, bool is_benchmark) {
    return write_out(listed_line(descriptor, is_benchmark));
}

Result<void> PrettyReporter::listing_end(const ListingCounts& counts) {
    std::string text;
    // The blank line sets the summary apart from the case lines, so an empty listing gets none.
    if (counts.tests != 0 || counts.benchmarks != 0) {
        text += '\n';
    }
    text += count_part(counts.tests, "test") + ", " + count_part(counts.benchmarks, "benchmark") +
            "\n";
    return write_out(text);
}

Result<void> TerseReporter::listing_start() { return {}; }

Result<void> TerseReporter::case_listed(const CaseDescriptor& descriptor, bool is_benchmark) {
    return write_out(listed_line(descriptor, is_benchmark));
}

Result<void> TerseReporter::listing_end(const ListingCounts&) { return {}; }

} // namespace verdict
