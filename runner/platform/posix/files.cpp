// Standard streams, output files and file-system helpers on POSIX systems (Linux).

#include "runner/platform/files.hpp"

#include "runner/platform/environment.hpp"
#include "runner/platform/faults.hpp"
#include "runner/platform/for_tests.hpp"
#include "runner/platform/posix/support.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace verdict::platform {

namespace {

// Opens a file for writing without waiting for a reader, so that a FIFO nobody reads is an error
// at once rather than a wait without end; once open, writes wait as usual.
Result<Fd> open_for_writing(const std::filesystem::path& path, int flags) {
    // The 0666 mode matters only when flags has O_CREAT and the file is new, and the umask narrows
    // it. O_NOCTTY keeps a terminal opened here from becoming the controlling one.
    Fd file(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, 0666));
    if (file.get() < 0) {
        if (errno == ENXIO) {
            return custom_error(IoErrorKind::BrokenPipe,
                                "no process reads the FIFO, so nothing can be written to it");
        }
        return last_error();
    }
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK is cleared. Left set, it would make a write to a full pipe fail with EAGAIN.
    int const status = ::fcntl(file.get(), F_GETFL);
    if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return last_error();
    }
    return file;
}

} // namespace

Result<void> write_all(StdStream stream, std::string_view bytes) {
    if (stream == StdStream::Out) {
        if (auto fault = faults::check(faults::Point::StdoutWrite)) {
            return *fault;
        }
    }
    int const fd = stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO;
    return write_fully(fd, bytes);
}

// The stdio lock is recursive: a thread that already holds it gets through, and flush may use
// stdout itself. When another thread holds it, flush is not called and the result is false.
bool flush_stdout_unless_held(void (*flush)()) {
    if (::ftrylockfile(stdout) != 0) {
        return false;
    }
    flush();
    ::funlockfile(stdout);
    return true;
}

// Sends the pieces in order, in batches, without joining them into one buffer. The vectors point
// into the caller's bytes, which must stay valid until the return. After an error, earlier pieces
// may already be out.
Result<void> write_all_pieces(StdStream stream, std::span<const std::string_view> pieces) {
    if (stream == StdStream::Out) {
        if (auto fault = faults::check(faults::Point::StdoutWrite)) {
            return *fault;
        }
    }
    int const fd = stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO;
    // A few hundred pieces a call: within every system's IOV_MAX.
    constexpr std::size_t per_call = 512;
    std::vector<iovec> vectors;
    vectors.reserve(std::min(pieces.size(), per_call));
    while (!pieces.empty()) {
        vectors.clear();
        for (auto const& piece : pieces.first(std::min(pieces.size(), per_call))) {
            vectors.push_back({const_cast<char*>(piece.data()), piece.size()});
        }
        pieces = pieces.subspan(vectors.size());
        std::span<iovec> rest(vectors);
        while (!rest.empty()) {
            ssize_t const put = ::writev(fd, rest.data(), static_cast<int>(rest.size()));
            if (put < 0) {
                // Interrupted before anything was written, so the same rest is tried again.
                if (errno == EINTR) {
                    continue;
                }
                return last_error();
            }
            // Past what was written: whole pieces, then part of the next.
            auto left = static_cast<std::size_t>(put);
            // With pieces of 3, 0 and 5 bytes and 4 written, the first leaves 1, the empty one is
            // dropped, and the third then starts 1 byte in with 4 to go. The >= also drops empty
            // pieces when nothing is left over, so the outer loop ends.
            while (!rest.empty() && left >= rest.front().iov_len) {
                left -= rest.front().iov_len;
                rest = rest.subspan(1);
            }
            if (left > 0) {
                rest.front().iov_base = static_cast<char*>(rest.front().iov_base) + left;
                rest.front().iov_len -= left;
            }
        }
    }
    return {};
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    auto file = open_for_writing(path, O_CREAT | O_TRUNC);
    if (!file) {
        return std::move(file).error();
    }
    return OutputFile(file.value().release());
}

std::vector<std::string_view> temp_directory_variables() {
    return {"TMPDIR"};
}

// An unset or empty TMPDIR gives /tmp. A relative one is joined to the current directory: "work"
// under /home becomes /home/work.
Result<std::filesystem::path> temp_directory() {
    auto const configured = env_native("TMPDIR");
    std::filesystem::path base = configured && !configured->empty() ? *configured : "/tmp";
    if (base.is_relative()) {
        std::error_code ignored;
        base = std::filesystem::current_path(ignored) / base;
    }
    return base;
}

// A path that already exists is an error here, unlike in ensure_directories.
Result<void> create_directory(const std::filesystem::path& path, bool owner_only) {
    if (::mkdir(path.c_str(), owner_only ? 0700 : 0777) != 0) {
        return last_error();
    }
    return {};
}

Result<void> ensure_directories(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        return os_error(error.value());
    }
    return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
    auto const file = open_for_writing(path, O_CREAT | O_TRUNC);
    if (!file) {
        return file.error();
    }
    return write_fully(file.value().get(), bytes);
}

// True once the path is an empty regular file, false when it names something else, which is left
// unemptied.
Result<bool> make_marker_file(const std::filesystem::path& path) {
    // Looked at first, so that a device is not even opened.
    struct stat found {};
    if (::stat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode)) {
        return false;
    }
    // Opened without O_TRUNC: emptying waits until the descriptor is known to be a regular file.
    auto const file = open_for_writing(path, O_CREAT);
    if (!file) {
        return file.error();
    }
    // The path may have come to name something else since the first look, so the opened file
    // itself is asked.
    struct stat opened {};
    if (::fstat(file.value().get(), &opened) != 0) {
        return last_error();
    }
    if (!S_ISREG(opened.st_mode)) {
        return false;
    }
    if (::ftruncate(file.value().get(), 0) != 0) {
        return last_error();
    }
    return true;
}

// stat follows links but unlink does not: for a link to a regular file, the link goes and its
// target stays.
void remove_marker_file(const std::filesystem::path& path) {
    struct stat found {};
    if (::stat(path.c_str(), &found) == 0 && S_ISREG(found.st_mode)) {
        ::unlink(path.c_str());
    }
}

// Waits for the lock and returns still holding it. Meanwhile flush_stdout_unless_held returns
// false on other threads.
void hold_standard_output_lock() {
    flockfile(stdout);
}

// Later writes to descriptor 1, those of write_all included, go to this file. Bytes still buffered
// in stdout would follow them there.
bool put_on_standard_output(std::FILE* file) {
    return ::dup2(::fileno(file), 1) == 1;
}

} // namespace verdict::platform
