#pragma once

// Text a report gathers before it can write it: held in memory up to a bound, then in a scratch
// file, so that a document of a million cases takes memory flat in their number.

#include "runner/platform/scratch_file.hpp"
#include "verdict/result.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace verdict {

class SpooledText {
public:
    using Sink = std::function<Result<void>(std::string_view)>;

    explicit SpooledText(std::size_t memory_bound = 1024 * 1024) : bound_(memory_bound) {}

    // When no scratch file can be made, or a write to it fails, the text from then on stays in
    // memory, as if no bound were set.
    Result<void> append(std::string_view text);
    // `head`, everything appended, then `tail`, through `sink`: in one write while it all fits in
    // memory. Empty again afterwards.
    Result<void> write_between(std::string_view head, std::string_view tail, const Sink& sink);

private:
    std::size_t bound_;
    std::string held_;
    std::optional<platform::ScratchFile> file_;
    bool no_file_ = false;
};

} // namespace verdict
