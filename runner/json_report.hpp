#pragma once

#include "reporter.hpp"

#include <string>
#include <string_view>

namespace verdict {

// The text's bytes with JSON escapes for the quote, the backslash, control bytes and 0x7F;
// everything else, non-ASCII bytes and the slash included, is copied as it is.
std::string escape_json_text(std::string_view text);

// One JSON object a line for every event, each line handed to standard output in one write.
class JsonReporter : public Reporter {
public:
    Result<void> listing_start() override;
    Result<void> case_listed(const CaseDescriptor& descriptor, bool is_benchmark) override;
    Result<void> listing_end(const ListingCounts& counts) override;
};

} // namespace verdict
