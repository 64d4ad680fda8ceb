// Directories of our own on POSIX systems (Linux): everything inside is reached through the held
// descriptor with the *at calls, never following a link.

#include "runner/platform/owned_directory.hpp"

#include "runner/platform/directory_handles.hpp"
#include "runner/platform/posix/support.hpp"

#include "runner/text.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace verdict::platform {

namespace {

constexpr int open_directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Owner read, write and search: what removing a directory's entries takes.
void make_removable(int directory) {
    struct stat status {};
    if (::fstat(directory, &status) == 0 && (status.st_mode & S_IRWXU) != S_IRWXU) {
        ::fchmod(directory, (status.st_mode & 07777) | S_IRWXU);
    }
}

// Empties the directory: files and links are unlinked, directories emptied and removed in turn.
void remove_entries(int directory, int depth) {
    make_removable(directory);
    std::vector<std::string> names;
    {
        int const listing = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
        DIR* const entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (entries == nullptr) {
            if (listing >= 0) {
                ::close(listing);
            }
            return;
        }
        while (dirent const* entry = ::readdir(entries)) {
            std::string_view const name = entry->d_name;
            if (name != "." && name != "..") {
                names.emplace_back(name);
            }
        }
        ::closedir(entries);
    }
    for (auto const& name : names) {
        if (::unlinkat(directory, name.c_str(), 0) == 0 || errno == ENOENT) {
            continue;
        }
        struct stat status {};
        if (depth > 256 || ::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(status.st_mode)) {
            continue;
        }
        Fd inner(::openat(directory, name.c_str(), open_directory_flags));
        if (inner.get() < 0 && errno == EACCES) {
            // A directory closed even to its owner: open it up first (it was seen to be one,
            // not a link).
            ::fchmodat(directory, name.c_str(), S_IRWXU, 0);
            inner = Fd(::openat(directory, name.c_str(), open_directory_flags));
        }
        if (inner.get() >= 0) {
            remove_entries(inner.get(), depth + 1);
            inner.close();
            ::unlinkat(directory, name.c_str(), AT_REMOVEDIR);
        }
    }
}

} // namespace

namespace directory {

bool is_plain_name(const NativeString&) {
    return true;
}

std::string quoted_path(const std::filesystem::path& path) {
    std::string text = "\"";
    for (char const c : lossy_utf8(path.native())) {
        if (c == '"' || c == '\\') {
            text += '\\';
        }
        text += c;
    }
    return text + "\"";
}

Result<HeldHandle> open_directory_inside(std::intptr_t parent, const NativeString& name,
                                         bool make) {
    int const at = static_cast<int>(parent);
    if (make && ::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) {
        return last_error();
    }
    int const opened = ::openat(at, name.c_str(), open_directory_flags);
    if (opened < 0) {
        return last_error();
    }
    return HeldHandle(opened);
}

Result<void> write_file_inside(std::intptr_t parent, const NativeString& name,
                               std::string_view bytes) {
    Fd const file(::openat(static_cast<int>(parent), name.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        return last_error();
    }
    return write_fully(file.get(), bytes);
}

void remove_inside(std::intptr_t directory) {
    remove_entries(static_cast<int>(directory), 0);
}

void remove_directory(const std::filesystem::path& path) noexcept {
    ::rmdir(path.c_str());
}

} // namespace directory

Result<OwnedDirectory> OwnedDirectory::create(const std::filesystem::path& base,
                                              const NativeString& name) {
    struct stat shared {};
    if (::stat(base.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_IWOTH) != 0 && (shared.st_mode & S_ISVTX) == 0) {
        // Anyone could rename what is made here and put a link in its place.
        return custom_error(IoErrorKind::PermissionDenied,
                            "the temporary directory " + directory::quoted_path(base) +
                                " is writable by other users and has no sticky bit");
    }
    std::filesystem::path path = base / name;
    if (::mkdir(path.c_str(), 0700) != 0) {
        return last_error();
    }
    int const handle = ::open(path.c_str(), open_directory_flags);
    if (handle < 0) {
        return last_error();
    }
    struct stat made {};
    if (::fstat(handle, &made) != 0 || !S_ISDIR(made.st_mode) || made.st_uid != ::geteuid()) {
        ::close(handle);
        return custom_error(IoErrorKind::PermissionDenied,
                            directory::quoted_path(path) + " was replaced by another user's");
    }
    if ((made.st_mode & 07777) != 0700) {
        ::fchmod(handle, 0700);
    }
    return OwnedDirectory(std::move(path), handle);
}

} // namespace verdict::platform
