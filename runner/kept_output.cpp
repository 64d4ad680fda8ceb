#include "runner/kept_output.hpp"

#include "runner/capture.hpp"
#include "runner/util/text.hpp"

#include <utility>

namespace verdict {

namespace {

// The pieces a set-aside output is read back in: large enough that a write each costs little.
constexpr std::size_t read_piece = std::size_t{1} << 20;

} // namespace

Result<void> KeptOutput::read_back(const Take& take) const {
    if (!file_) {
        return take(held_);
    }
    return file_->read_range(offset_, set_aside_size_, read_piece, take);
}

KeptOutput OutputSpool::keep(std::string&& bytes) {
    if (bytes.size() < set_aside_from_ || no_file_) {
        return KeptOutput(std::move(bytes));
    }
    if (!file_) {
        auto made = platform::ScratchFile::create();
        if (!made) {
            no_file_ = true;
            return KeptOutput(std::move(bytes));
        }
        file_ = std::make_shared<platform::ScratchFile>(std::move(made).value());
    }
    // Set aside in the form the reports show, so that reading it back needs no decoding.
    std::string lossy;
    bool const valid = is_valid_utf8(bytes);
    if (!valid) {
        lossy = lossy_utf8(bytes);
    }
    std::string_view const shown = valid ? std::string_view(bytes) : std::string_view(lossy);
    if (!file_->write(shown)) {
        // A full disk loses nothing: this output and the later ones stay in memory.
        no_file_ = true;
        return KeptOutput(std::move(bytes));
    }
    KeptOutput kept;
    kept.file_ = file_;
    kept.offset_ = written_;
    kept.set_aside_size_ = shown.size();
    written_ += shown.size();
    recycle_capture_memory(std::move(bytes));
    return kept;
}

} // namespace verdict
