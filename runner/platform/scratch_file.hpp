#pragma once

// An unnamed file for bytes too many to hold in memory until they can be written out.

#include "runner/platform/handles.hpp"
#include "verdict/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace verdict::platform {

// A file in the temporary directory that only this handle reaches: it has no name, or loses it
// as soon as it is made (or, where the system keeps a name while the file is open, when it is
// closed), so nothing is left behind however the process ends.
class ScratchFile {
public:
    static Result<ScratchFile> create();
    // Appends at the end. Reads and writes name their place rather than move a position of the
    // file's, so that one thread may read what is written while another appends. A write that
    // fails (the disk full) adds nothing, whatever part of it reached the file: what was written
    // before still reads back.
    Result<void> write(std::string_view bytes);
    using Take = std::function<Result<void>(std::string_view)>;
    // Up to `size` bytes from `offset` (fewer where the file ends first), handed to `take` in
    // pieces of at most `piece` bytes.
    Result<void> read_range(std::uint64_t offset, std::uint64_t size, std::size_t piece,
                            const Take& take);
    // Everything written, from the start; for the thread that writes.
    Result<void> read_back(std::size_t piece, const Take& take) {
        return read_range(0, size_, piece, take);
    }

private:
    explicit ScratchFile(std::intptr_t handle) : handle_(handle) {}
    HeldHandle handle_;
    std::uint64_t size_ = 0;
};

} // namespace verdict::platform
