// Scratch files on POSIX systems: O_TMPFILE where the file system has it, else a file unlinked
// the moment it is made.

#include "runner/platform/scratch_file.hpp"

#include "runner/platform/faults.hpp"
#include "runner/platform/files.hpp"
#include "runner/platform/posix/support.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace verdict::platform {

Result<ScratchFile> ScratchFile::create() {
    auto const base = temp_directory();
    if (!base) {
        return base.error();
    }
    std::string const directory = base.value().string();
#ifdef O_TMPFILE
    // Any failure here, not just a file system without unnamed files, falls through to the named
    // file below, so the caller only sees that second attempt's error.
    int const unnamed = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        return ScratchFile(unnamed);
    }
#endif
    std::string name = directory + "/verdict-scratch-XXXXXX";
    // Replaces the X's in place, so `name` holds the real path that the unlink needs; the open
    // descriptor keeps the file usable after its name is gone.
    int const fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return with_path(last_error(), name);
    }
    ::unlink(name.c_str());
    return ScratchFile(fd);
}

// Appends at `size_`, which moves only once every byte is written: after a failure the next write
// starts at the same offset and overwrites the partial bytes.
Result<void> ScratchFile::write(std::string_view bytes) {
    if (auto fault = faults::check(faults::Point::ScratchWrite)) {
        return *fault;
    }
    int const fd = static_cast<int>(handle_.get());
    std::uint64_t at = size_;
    while (!bytes.empty()) {
        // May take fewer bytes than asked: if 4 of 10 go in at offset 100, the next round writes 6
        // at 104.
        ssize_t const put = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        at += static_cast<std::uint64_t>(put);
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    size_ = at;
    return {};
}

// Hands `take` pieces in file order: 10 bytes with a `piece` of 4 arrive as 4, 4 and 2 when reads
// come back full.
Result<void> ScratchFile::read_range(std::uint64_t offset, std::uint64_t size, std::size_t piece,
                                     const Take& take) {
    int const fd = static_cast<int>(handle_.get());
    auto const buffer = std::make_unique_for_overwrite<char[]>(piece);
    for (auto at = static_cast<off_t>(offset); size > 0;) {
        ssize_t const got = ::pread(fd, buffer.get(), std::min<std::uint64_t>(piece, size), at);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        // The file ended before `size` bytes: this counts as success, and `take` has simply seen
        // fewer.
        if (got == 0) {
            return {};
        }
        at += got;
        size -= static_cast<std::uint64_t>(got);
        // The view points into the buffer that the next read overwrites, so `take` must copy what
        // it keeps; its error ends the reading.
        if (auto taken = take(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
            !taken) {
            return taken;
        }
    }
    return {};
}

} // namespace verdict::platform
