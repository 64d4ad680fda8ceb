/*
 * Hands out table positions in order while holding back chained cases. The constructor links each
 * chain and queues its first case; take() picks the lower of the next unchained position and the
 * smallest freed chained one, and ended() frees the successor. No lock is taken, so calls must not
 * overlap.
 */
#include "runner/run/start_order.hpp"

namespace verdict {

StartOrder::StartOrder(const std::vector<ScheduledCase>& table)
    : next_in_chain_(table.size(), none), chained_(table.size(), false) {
    std::unordered_map<std::uint64_t, std::size_t> last_of_chain;
    for (std::size_t position = 0; position < table.size(); ++position) {
        std::uint64_t const chain = table[position].descriptor().chain;
        if (chain == 0) {
            continue;
        }
        chained_[position] = true;
        position_of_[table[position].id] = position;
        auto const [last, first] = last_of_chain.try_emplace(chain, position);
        if (first) {
            free_chained_.push(position);
        } else {
            // Chains 7, 0, 7 link position 0 to 2 and queue only 0; position 2 waits for ended().
            next_in_chain_[last->second] = position;
            last->second = position;
        }
    }
}

std::optional<std::size_t> StartOrder::take() {
    while (unchained_ < chained_.size() && chained_[unchained_]) {
        ++unchained_;
    }
    bool const plain = unchained_ < chained_.size();
    if (!free_chained_.empty() && (!plain || free_chained_.top() < unchained_)) {
        std::size_t const position = free_chained_.top();
        free_chained_.pop();
        ++taken_;
        return position;
    }
    if (!plain) {
        return std::nullopt;
    }
    ++taken_;
    return unchained_++;
}

void StartOrder::ended(std::uint64_t id) {
    auto const found = position_of_.find(id);
    // Unchained ids were never recorded, so they fall through. Report an id once: a repeat would
    // queue its successor twice.
    if (found != position_of_.end() && next_in_chain_[found->second] != none) {
        free_chained_.push(next_in_chain_[found->second]);
    }
}

} // namespace verdict
