#pragma once

// What VERDICT_SECTION expands to.

#include "verdict/source_position.hpp"

#include <string_view>

namespace verdict::detail {

// One section of a case's body: entered when this run of the body is the one for it, left when
// its block ends.
class SectionScope {
public:
    SectionScope(std::string_view name, SourcePosition where);
    SectionScope(const SectionScope&) = delete;
    SectionScope& operator=(const SectionScope&) = delete;
    ~SectionScope();

    explicit operator bool() const noexcept { return entered_; }

private:
    bool entered_;
};

} // namespace verdict::detail
