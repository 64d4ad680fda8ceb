// Directories of our own on POSIX systems (Linux): everything inside is reached through the held
// descriptor with the *at calls, never following a link.

#include "runner/platform/owned_directory.hpp"

#include "runner/platform/directory_handles.hpp"
#include "runner/platform/posix/support.hpp"

#include "runner/util/text.hpp"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace verdict::platform {

namespace {

constexpr int open_directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool out_of_handles() {
    return errno == EMFILE || errno == ENFILE;
}

// Opens the directory `name` inside `at`; when the process has no descriptor left, the spare one
// is given up for it.
int open_inner(int at, const char* name, std::intptr_t& spare) {
    int opened = ::openat(at, name, open_directory_flags);
    if (opened < 0 && out_of_handles() && spare != no_handle) {
        close_handle(std::exchange(spare, no_handle));
        opened = ::openat(at, name, open_directory_flags);
    }
    return opened;
}

// Owner read, write and search: what removing a directory's entries takes.
void make_removable(int directory) {
    struct stat status {};
    if (::fstat(directory, &status) == 0 && (status.st_mode & S_IRWXU) != S_IRWXU) {
        ::fchmod(directory, (status.st_mode & 07777) | S_IRWXU);
    }
}

// Gives the directory `name` inside `at` its owner's rights, by a descriptor of the entry itself,
// so that nothing put in its place meanwhile (a link) is followed. One opened without any rights
// to the entry cannot be changed through directly: the system changes it by its name under
// /proc, which stands for that very entry.
void open_up_directory(int at, const char* name) {
    Fd const entry(::openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (entry.get() < 0 || ::fstat(entry.get(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return;
    }
    mode_t const mode = (status.st_mode & 07777) | S_IRWXU;
#ifdef SYS_fchmodat2
    if (::syscall(SYS_fchmodat2, entry.get(), "", mode, AT_EMPTY_PATH) == 0 || errno != ENOSYS) {
        return;
    }
#endif
    std::string const by_descriptor = "/proc/self/fd/" + std::to_string(entry.get());
    ::chmod(by_descriptor.c_str(), mode);
}

bool remove_entries(int directory, int depth, std::intptr_t& spare);

// Removes one entry of the directory: a file or a link unlinked, an empty directory removed,
// another one emptied and removed in turn. Whether it is gone.
bool remove_entry(int directory, const char* name, int depth, std::intptr_t& spare) {
    if (::unlinkat(directory, name, 0) == 0 || errno == ENOENT ||
        ::unlinkat(directory, name, AT_REMOVEDIR) == 0 || errno == ENOENT) {
        return true;
    }
    struct stat status {};
    if (depth > 256 || ::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(status.st_mode)) {
        return false;
    }
    Fd inner(open_inner(directory, name, spare));
    if (inner.get() < 0 && errno == EACCES) {
        // A directory closed even to its owner: opened up first.
        open_up_directory(directory, name);
        inner = Fd(open_inner(directory, name, spare));
    }
    if (inner.get() < 0) {
        return false;
    }
    remove_entries(inner.get(), depth + 1, spare);
    inner.close();
    return ::unlinkat(directory, name, AT_REMOVEDIR) == 0;
}

#ifdef SYS_getdents64
// The name of the next entry from `at` on (an offset of the directory's own), skipping "." and
// "..", and where the one after it begins; false at the end. Read through the directory's own
// descriptor into a buffer on the stack, not kept while the entry is removed.
bool next_entry(int directory, off_t& at, char (&name)[NAME_MAX + 1]) {
    alignas(8) char buffer[2048];
    for (;;) {
        if (::lseek(directory, at, SEEK_SET) != at) {
            return false;
        }
        long const got = ::syscall(SYS_getdents64, directory, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        for (long place = 0; place < got;) {
            // struct linux_dirent64: inode, offset of the next, record length, type, name.
            std::int64_t next = 0;
            unsigned short length = 0;
            std::memcpy(&next, buffer + place + 8, sizeof next);
            std::memcpy(&length, buffer + place + 16, sizeof length);
            std::string_view const found = buffer + place + 19;
            place += length;
            at = static_cast<off_t>(next);
            if (found != "." && found != ".." && found.size() <= NAME_MAX) {
                std::memcpy(name, found.data(), found.size());
                name[found.size()] = '\0';
                return true;
            }
        }
    }
}

// Empties the directory. Whether nothing is left in it. Nothing is allocated: removal still works
// when memory has run out.
bool remove_entries(int directory, int depth, std::intptr_t& spare) {
    make_removable(directory);
    bool emptied = true;
    off_t at = 0;
    char name[NAME_MAX + 1];
    while (next_entry(directory, at, name)) {
        emptied = remove_entry(directory, name, depth, spare) && emptied;
    }
    return emptied;
}
#else
// The names in the directory, read through its own descriptor: no other is needed, which counts
// when the process has none left.
std::vector<std::string> entry_names(int directory) {
    std::vector<std::string> names;
    int const listing = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    DIR* const entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        if (listing >= 0) {
            ::close(listing);
        }
        return names;
    }
    while (dirent const* entry = ::readdir(entries)) {
        std::string_view const name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(entries);
    return names;
}

// Empties the directory. Whether nothing is left in it.
bool remove_entries(int directory, int depth, std::intptr_t& spare) {
    make_removable(directory);
    bool emptied = true;
    for (auto const& name : entry_names(directory)) {
        emptied = remove_entry(directory, name.c_str(), depth, spare) && emptied;
    }
    return emptied;
}
#endif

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
                           // Not blocking: a pipe put in its place is refused, not waited on.
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                           0666));
    if (file.get() < 0) {
        return last_error();
    }
    return write_fully(file.get(), bytes);
}

void remove_inside(std::intptr_t directory, std::intptr_t& spare) {
    // A process ended a moment ago may still have been making an entry: a few more looks. When
    // descriptors ran short, the one the spare gave up may have gone to another thread at once:
    // removal goes on for a while longer, taking a spare again as soon as one is free.
    for (int round = 0; round < 200; ++round) {
        if (spare == no_handle) {
            int const regained = ::fcntl(static_cast<int>(directory), F_DUPFD_CLOEXEC, 0);
            spare = regained >= 0 ? regained : no_handle;
        }
        if (remove_entries(static_cast<int>(directory), 0, spare)) {
            return;
        }
        if (round >= 4 && spare != no_handle) {
            return;
        }
        timespec const pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

void remove_directory(const std::filesystem::path& path) noexcept {
    ::rmdir(path.c_str());
}

} // namespace directory

Result<OwnedDirectory> OwnedDirectory::create(const std::filesystem::path& base,
                                              const NativeString& name) {
    struct stat shared {};
    if (::stat(base.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode)) {
        // Another user who owns it, or who may write to it without the sticky bit, could rename
        // what is made here and put a link in its place.
        if (shared.st_uid != ::geteuid() && shared.st_uid != 0) {
            return custom_error(IoErrorKind::PermissionDenied, "the temporary directory " +
                                                                   directory::quoted_path(base) +
                                                                   " belongs to another user");
        }
        if ((shared.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (shared.st_mode & S_ISVTX) == 0) {
            return custom_error(IoErrorKind::PermissionDenied,
                                "the temporary directory " + directory::quoted_path(base) +
                                    " is writable by other users and has no sticky bit");
        }
    }
    std::filesystem::path path = base / name;
    if (::mkdir(path.c_str(), 0700) != 0) {
        return last_error();
    }
    // What was made is removed again when it cannot be held: by its name, only while empty.
    auto const unmade = [&](IoError error) {
        ::rmdir(path.c_str());
        return error;
    };
    Fd handle(::open(path.c_str(), open_directory_flags));
    if (handle.get() < 0) {
        return unmade(last_error());
    }
    struct stat made {};
    if (::fstat(handle.get(), &made) != 0 || !S_ISDIR(made.st_mode) || made.st_uid != ::geteuid()) {
        return custom_error(IoErrorKind::PermissionDenied,
                            directory::quoted_path(path) + " was replaced by another user's");
    }
    if ((made.st_mode & 07777) != 0700) {
        ::fchmod(handle.get(), 0700);
    }
    // Removal needs a descriptor of its own for a directory inside: one is kept for it.
    int const spare = ::fcntl(handle.get(), F_DUPFD_CLOEXEC, 0);
    if (spare < 0) {
        return unmade(last_error());
    }
    return OwnedDirectory(std::move(path), handle.release(), spare);
}

} // namespace verdict::platform
