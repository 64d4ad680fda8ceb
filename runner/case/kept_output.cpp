#include "runner/case/kept_output.hpp"

#include "runner/case/capture.hpp"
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
    if (auto kept = set_aside(bytes)) {
        recycle_capture_memory(std::move(bytes));
        return std::move(*kept);
    }
    return KeptOutput(std::move(bytes));
}

std::optional<KeptOutput> OutputSpool::set_aside(std::string_view bytes) {
    if (bytes.size() < set_aside_from_) {
        return std::nullopt;
    }
    File file;
    {
        std::lock_guard const guard(lock_);
        if (no_file_) {
            return std::nullopt;
        }
        if (!idle_.empty()) {
            file = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    if (!file.file) {
        auto made = platform::ScratchFile::create();
        if (!made) {
            std::lock_guard const guard(lock_);
            no_file_ = true;
            return std::nullopt;
        }
        file.file = std::make_shared<platform::ScratchFile>(std::move(made).value());
    }
    // Set aside in the form the reports show, so that reading it back needs no decoding.
    std::string lossy;
    bool const valid = is_valid_utf8(bytes);
    if (!valid) {
        lossy = lossy_utf8(bytes);
    }
    std::string_view const shown = valid ? bytes : std::string_view(lossy);
    if (!file.file->write(shown)) {
        // A full disk loses nothing: this output and the later ones stay in memory.
        std::lock_guard const guard(lock_);
        no_file_ = true;
        return std::nullopt;
    }
    KeptOutput kept;
    kept.file_ = file.file;
    kept.offset_ = file.written;
    kept.set_aside_size_ = shown.size();
    file.written += shown.size();
    std::lock_guard const guard(lock_);
    idle_.push_back(std::move(file));
    return kept;
}

} // namespace verdict
