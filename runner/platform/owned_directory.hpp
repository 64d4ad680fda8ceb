#pragma once

// A directory this process made for itself, and what it makes inside.

#include "runner/platform/native_string.hpp"
#include "verdict/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

namespace verdict::platform {

// A directory this process made for itself and holds open: what it makes inside goes through that
// handle, so no link or rename by someone else can send it elsewhere.
class OwnedDirectory {
public:
    // Makes `name` in `base`, open to its owner only, and opens it without following a link.
    // AlreadyExists when the name is taken; when it cannot be opened, nothing is left. On POSIX
    // `base` must belong to this user or to root, and must not be writable by its group or
    // others unless only an entry's owner may remove or rename it there (the sticky bit).
    static Result<OwnedDirectory> create(const std::filesystem::path& base,
                                         const NativeString& name);
    OwnedDirectory(OwnedDirectory&& other) noexcept;
    OwnedDirectory& operator=(OwnedDirectory&&) = delete;
    // Closes the handle; removes nothing.
    ~OwnedDirectory();

    const std::filesystem::path& path() const noexcept { return path_; }

    // By a path relative to the directory, with no ".." and no link on the way.
    Result<void> make_directories(const std::filesystem::path& relative);
    // Creates or truncates the file and writes all the bytes; a link in its place is refused.
    Result<void> write_file(const std::filesystem::path& relative, std::string_view bytes);
    // Removes everything inside and then the directory. Entries inside are given the rights
    // removal needs first; links are removed, never followed. Errors are ignored.
    void remove() noexcept;

private:
    OwnedDirectory(std::filesystem::path path, std::intptr_t handle, std::intptr_t spare = -1)
        : path_(std::move(path)), handle_(handle), spare_(spare) {}
    std::filesystem::path path_;
    std::intptr_t handle_;
    // Held for removal, which may need one handle more than the process can open when it runs
    // short of them (POSIX); none on Windows.
    std::intptr_t spare_;
};

} // namespace verdict::platform
