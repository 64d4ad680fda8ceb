#pragma once

// Which case the run loop starts next when several run at once: the first in the run's order that
// is free to start. A case of a chain (CaseDescriptor::chain) is free once the one before it in
// its chain has ended; any other case is free from the start.

#include "runner/run/execution_plan.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <unordered_map>
#include <vector>

namespace verdict {

class StartOrder {
public:
    explicit StartOrder(const std::vector<ScheduledCase>& table);

    // The position in the table of the next free case, now taken; none while every case left
    // waits for one before it in its chain.
    std::optional<std::size_t> take();
    // The case of that id has ended: the next case of its chain is free.
    void ended(std::uint64_t id);
    bool all_taken() const noexcept { return taken_ == next_in_chain_.size(); }

private:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    std::vector<std::size_t> next_in_chain_; // by position: the next case of its chain, or none
    std::vector<bool> chained_;              // by position
    std::unordered_map<std::uint64_t, std::size_t> position_of_;
    std::size_t unchained_ = 0; // the first position not taken, chained cases passed over
    // Free chained cases, the first in the table on top.
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> free_chained_;
    std::size_t taken_ = 0;
};

} // namespace verdict
