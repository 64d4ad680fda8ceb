/*
 * Takes in a stream piece by piece while holding a bounded part of it. Each arrival is searched
 * for the watched texts, then handed on or kept, and counted either way. Past the limit the head
 * stays fixed and the rest of the buffer becomes a ring, which is put back into stream order when
 * the text is taken. Once discarded, a stream ignores later arrivals.
 */
#include "runner/platform/kept_stream.hpp"

#include <algorithm>
#include <utility>

namespace verdict::platform {

// The watched list is held by reference: it must outlive this object and keep its size.
KeptStream::KeptStream(std::uint64_t limit, const std::vector<std::string>& watched,
                       std::function<void(std::string_view)> handed_to)
    : limit_(limit), head_size_(static_cast<std::size_t>(limit / 2)),
      handed_to_(std::move(handed_to)), watched_(watched), found_(watched.size(), false) {
    for (auto const& text : watched_) {
        longest_watched_ = std::max(longest_watched_, text.size());
    }
}

void KeptStream::append(std::string_view bytes) {
    if (discarded_ || bytes.empty()) {
        return;
    }
    search(bytes);
    if (handed_to_) {
        handed_to_(bytes);
    } else {
        keep(bytes);
    }
    total_ += bytes.size();
}

void KeptStream::discard() {
    discarded_ = true;
    std::string().swap(kept_);
    wrapped_ = false;
    total_ = 0;
    std::fill(found_.begin(), found_.end(), false);
}

void KeptStream::search(std::string_view bytes) {
    if (longest_watched_ == 0 ||
        std::all_of(found_.begin(), found_.end(), [](bool found) { return found; })) {
        return;
    }
    // A text may begin in an earlier arrival: look across the seam, then within the new bytes.
    std::string seam = recent_;
    // With "ready" watched, 4 bytes are carried over: "xxre" and then "ady" give the seam
    // "xxready", though neither arrival holds the text.
    seam.append(bytes.substr(0, longest_watched_ - 1));
    for (std::size_t i = 0; i < watched_.size(); ++i) {
        if (!found_[i] && !watched_[i].empty()) {
            found_[i] = seam.find(watched_[i]) != std::string::npos ||
                        bytes.find(watched_[i]) != std::string_view::npos;
        } else if (watched_[i].empty()) {
            found_[i] = true;
        }
    }
    std::size_t const keep_recent = longest_watched_ - 1;
    if (bytes.size() >= keep_recent) {
        recent_.assign(bytes.substr(bytes.size() - keep_recent));
    } else {
        // Short arrivals accumulate, so a text spread over three or more of them is still found.
        recent_.append(bytes);
        if (recent_.size() > keep_recent) {
            recent_.erase(0, recent_.size() - keep_recent);
        }
    }
}

// With a limit of 10, "abcdefghijkl" fills the buffer with its first 10 bytes; "kl" then
// overwrites "fg" behind the 5-byte head, and ring_start_ becomes 2, the oldest byte left.
void KeptStream::keep(std::string_view bytes) {
    auto const limit = static_cast<std::size_t>(std::min<std::uint64_t>(limit_, SIZE_MAX));
    if (!wrapped_) {
        std::size_t const room = limit - kept_.size();
        std::size_t const now = std::min(room, bytes.size());
        if (kept_.size() + now > kept_.capacity()) {
            // Grow as a string would, but never past the limit.
            kept_.reserve(std::min(limit, std::max(kept_.capacity() * 2, kept_.size() + now)));
        }
        kept_.append(bytes.substr(0, now));
        bytes.remove_prefix(now);
        if (bytes.empty()) {
            return;
        }
        // Full: from here on the bytes after the head form a ring of the latest ones.
        wrapped_ = true;
        ring_start_ = 0;
    }
    std::size_t const ring = limit - head_size_;
    if (ring == 0) {
        return;
    }
    char* const base = kept_.data() + head_size_;
    // An arrival this long replaces the whole ring, so only its tail matters and the oldest byte
    // is first again.
    if (bytes.size() >= ring) {
        std::copy(bytes.end() - static_cast<std::ptrdiff_t>(ring), bytes.end(), base);
        ring_start_ = 0;
        return;
    }
    // Overwrite the oldest bytes, wrapping at the end of the ring.
    std::size_t const first = std::min(bytes.size(), ring - ring_start_);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(first),
              base + ring_start_);
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.end(), base);
    ring_start_ = (ring_start_ + bytes.size()) % ring;
}

// Rotates the ring so that its oldest byte follows the head: "klhij" becomes "hijkl". Append
// nothing afterwards, as the buffer is moved out.
std::string KeptStream::take() {
    if (wrapped_) {
        auto const head = static_cast<std::ptrdiff_t>(head_size_);
        std::rotate(kept_.begin() + head,
                    kept_.begin() + head + static_cast<std::ptrdiff_t>(ring_start_), kept_.end());
        ring_start_ = 0;
    }
    return std::move(kept_);
}

LeftOut KeptStream::left_out() const {
    if (!wrapped_) {
        return {};
    }
    // Wrapping means more than the limit arrived, so the difference cannot underflow: 12 bytes
    // against 10 give 2 left out after the first 5.
    return {head_size_, total_ - limit_};
}

} // namespace verdict::platform
