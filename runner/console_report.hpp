#pragma once

#include "reporter.hpp"

namespace verdict {

// One line per case.
class PrettyReporter : public Reporter {
public:
    Result<void> listing_start() override;
    Result<void> case_listed(const CaseDescriptor& descriptor, bool is_benchmark) override;
    Result<void> listing_end(const ListingCounts& counts) override;
};

// One character per case; a listing shows only the case lines.
class TerseReporter : public Reporter {
public:
    Result<void> listing_start() override;
    Result<void> case_listed(const CaseDescriptor& descriptor, bool is_benchmark) override;
    Result<void> listing_end(const ListingCounts& counts) override;
};

} // namespace verdict
