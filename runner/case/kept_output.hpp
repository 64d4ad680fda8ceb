#pragma once

// The captured output of a case that the run keeps until its end: in memory while small, set
// aside in a scratch file once large, so that a run keeping much output neither holds it all in
// memory nor brings that much fresh memory into the process.

#include "runner/platform/scratch_file.hpp"
#include "verdict/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verdict {

class KeptOutput {
public:
    using Take = platform::ScratchFile::Take;

    KeptOutput() = default;
    explicit KeptOutput(std::string bytes) : held_(std::move(bytes)) {}

    std::uint64_t size() const noexcept { return file_ ? set_aside_size_ : held_.size(); }
    bool empty() const noexcept { return size() == 0; }
    // The bytes as the case wrote them, when held in memory; null when set aside, in which case
    // they were set aside as valid UTF-8 (the lossy form).
    const std::string* held() const noexcept { return file_ ? nullptr : &held_; }
    // Bytes set aside, read back in pieces.
    Result<void> read_back(const Take& take) const;

private:
    friend class OutputSpool;
    std::string held_;
    std::shared_ptr<platform::ScratchFile> file_;
    std::uint64_t offset_ = 0;
    std::uint64_t set_aside_size_ = 0;
};

// One run's kept outputs: outputs of at least `set_aside_from` bytes go to scratch files, which
// threads write side by side (a file each: writes to one file wait for each other). With no
// scratch file to be had, or when writing one fails, they stay in memory.
class OutputSpool {
public:
    explicit OutputSpool(std::size_t set_aside_from = std::size_t{64} << 10)
        : set_aside_from_(set_aside_from) {}
    KeptOutput keep(std::string&& bytes);
    // A copy of the bytes set aside, leaving them as they are; nothing when they would be held.
    std::optional<KeptOutput> set_aside(std::string_view bytes);

private:
    struct File {
        std::shared_ptr<platform::ScratchFile> file;
        std::uint64_t written = 0;
    };

    std::size_t set_aside_from_;
    std::mutex lock_;
    std::vector<File> idle_; // the files no thread is writing to now
    bool no_file_ = false;
};

} // namespace verdict
