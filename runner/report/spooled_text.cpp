/*
 * Gathers text in memory and moves it to a scratch file whenever the held part reaches the bound,
 * so the file has the older text and memory the newer. Writing out keeps that order.
 */
#include "runner/report/spooled_text.hpp"

#include <utility>

namespace verdict {

Result<void> SpooledText::append(std::string_view text) {
    held_ += text;
    // With a bound of 10, two appends of 6 bytes hold 12 at the second, and all 12 go to the file.
    if (held_.size() < bound_ || no_file_) {
        return {};
    }
    if (!file_) {
        auto made = platform::ScratchFile::create();
        if (!made) {
            no_file_ = true;
            return {};
        }
        file_.emplace(std::move(made).value());
    }
    if (!file_->write(held_)) {
        // A full disk loses nothing: what the file holds stays there, and the rest in memory.
        no_file_ = true;
        return {};
    }
    held_.clear();
    return {};
}

Result<void> SpooledText::write_between(std::string_view head, std::string_view tail,
                                        const Sink& sink) {
    std::string rest = std::exchange(held_, std::string());
    if (file_) {
        auto written = sink(head);
        if (written) {
            written = file_->read_back(bound_, sink);
        }
        // Dropped before the result is looked at, so a failed sink leaves the spool empty too.
        file_.reset();
        if (!written) {
            return written;
        }
        return sink(rest += tail);
    }
    rest.insert(0, head);
    return sink(rest += tail);
}

} // namespace verdict
