// Scratch files on Windows: a temporary file the system deletes when its one handle closes.

#include "runner/platform/scratch_file.hpp"

#include "runner/platform/faults.hpp"
#include "runner/platform/files.hpp"
#include "runner/platform/windows/support.hpp"

#include <algorithm>
#include <memory>

namespace verdict::platform {

// Makes a uniquely named file in the temporary directory and keeps just its handle, whose closing
// deletes it. Writes append at `size_` and reads take any range, both at explicit offsets, so
// neither relies on the handle's file position. Reads pass their data piece by piece to a
// callback, which can stop them by returning an error.
Result<ScratchFile> ScratchFile::create() {
    auto const base = temp_directory();
    if (!base) {
        return base.error();
    }
    std::filesystem::path const& directory = base.value();
    wchar_t name[MAX_PATH + 1] = {};
    // The 0 makes the system pick an unused name and create an empty file there, hence
    // CREATE_ALWAYS below and the deletion if opening fails.
    if (::GetTempFileNameW(directory.c_str(), L"vsc", 0, name) == 0) {
        return with_path(last_error(), directory);
    }
    HANDLE const file =
        ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Saved first, since DeleteFileW may overwrite the last error.
        IoError const error = last_error();
        ::DeleteFileW(name);
        return with_path(error, std::filesystem::path(name));
    }
    return ScratchFile(reinterpret_cast<std::intptr_t>(file));
}

namespace {

// Splits the offset into halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
OVERLAPPED at_offset(std::uint64_t offset) {
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(offset);
    place.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return place;
}

} // namespace

Result<void> ScratchFile::write(std::string_view bytes) {
    if (auto fault = faults::check(faults::Point::ScratchWrite)) {
        return *fault;
    }
    HANDLE const file = reinterpret_cast<HANDLE>(handle_.get());
    // WriteFile counts in 32 bits, so 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    constexpr std::size_t most = std::size_t{1} << 30;
    std::uint64_t at = size_;
    while (!bytes.empty()) {
        OVERLAPPED place = at_offset(at);
        DWORD put = 0;
        if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(std::min(bytes.size(), most)), &put,
                         &place)) {
            return last_error();
        }
        at += put;
        bytes.remove_prefix(put);
    }
    // Reached only when everything was written; after a failure the next write starts at the old
    // end, over the partial data.
    size_ = at;
    return {};
}

Result<void> ScratchFile::read_range(std::uint64_t offset, std::uint64_t size, std::size_t piece,
                                     const Take& take) {
    HANDLE const file = reinterpret_cast<HANDLE>(handle_.get());
    auto const buffer = std::make_unique_for_overwrite<char[]>(piece);
    while (size > 0) {
        OVERLAPPED place = at_offset(offset);
        DWORD got = 0;
        // Compared in 64 bits, as a size of 4 GiB narrowed first would become 0.
        auto const wanted = static_cast<DWORD>(std::min<std::uint64_t>(piece, size));
        if (!::ReadFile(file, buffer.get(), wanted, &got, &place)) {
            // A read at an explicit offset reports the end of the file as an error; a range
            // reaching past it just yields less, with success.
            if (::GetLastError() == ERROR_HANDLE_EOF) {
                return {};
            }
            return last_error();
        }
        if (got == 0) {
            return {};
        }
        offset += got;
        size -= got;
        // The view holds only during the call, as the next read reuses the buffer.
        if (auto taken = take(std::string_view(buffer.get(), got)); !taken) {
            return taken;
        }
    }
    return {};
}

} // namespace verdict::platform
