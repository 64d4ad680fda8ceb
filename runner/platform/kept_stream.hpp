#pragma once

// One output stream of a child process as it arrives, shared by the platform sources: kept whole
// up to a limit and beyond it only its first and last halves, so that memory stays bounded
// however much the child writes, and searched as a whole for watched texts.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace verdict::platform {

// The bytes of a stream that were not kept: `count` of them, which came after the first `at`
// kept bytes.
struct LeftOut {
    std::uint64_t at = 0;
    std::uint64_t count = 0;
};

class KeptStream {
public:
    // `limit` bytes at most are kept; `watched` texts are looked for in everything that arrives.
    // With `handed_to`, nothing is kept: each arrival is handed to it instead.
    KeptStream(std::uint64_t limit, const std::vector<std::string>& watched,
               std::function<void(std::string_view)> handed_to = {});

    void append(std::string_view bytes);
    // A read error: the stream counts as empty.
    void discard();

    // What was kept, in stream order: everything, or the first and the last halves of the limit.
    std::string take();
    LeftOut left_out() const;
    std::uint64_t total() const noexcept { return total_; }
    // For each watched text, whether the stream held it anywhere.
    const std::vector<bool>& found() const noexcept { return found_; }

private:
    void search(std::string_view bytes);
    void keep(std::string_view bytes);

    std::uint64_t limit_;
    std::size_t head_size_;
    std::function<void(std::string_view)> handed_to_;
    const std::vector<std::string>& watched_;
    std::vector<bool> found_;
    std::size_t longest_watched_ = 0;
    std::string recent_; // the last bytes seen, for texts that span two arrivals
    // The kept bytes: up to the limit, everything in order; past it, the head and then a ring
    // of the latest bytes that starts at `ring_start_`.
    std::string kept_;
    bool wrapped_ = false;
    std::size_t ring_start_ = 0;
    std::uint64_t total_ = 0;
    bool discarded_ = false;
};

} // namespace verdict::platform
