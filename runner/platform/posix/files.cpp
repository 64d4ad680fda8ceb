// Standard streams, output files and file-system helpers on POSIX systems (Linux).

#include "runner/platform/files.hpp"

#include "runner/platform/environment.hpp"
#include "runner/platform/faults.hpp"
#include "runner/platform/for_tests.hpp"
#include "runner/platform/posix/support.hpp"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace verdict::platform {

Result<void> write_all(StdStream stream, std::string_view bytes) {
    if (stream == StdStream::Out) {
        if (auto fault = faults::check(faults::Point::StdoutWrite)) {
            return *fault;
        }
    }
    int const fd = stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO;
    return write_fully(fd, bytes);
}

bool flush_stdout_unless_held(void (*flush)()) {
    if (::ftrylockfile(stdout) != 0) {
        return false;
    }
    flush();
    ::funlockfile(stdout);
    return true;
}

void stop_waiting_for_stdout() {
    // Nothing to do: the lock is only ever tried here.
}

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
                if (errno == EINTR) {
                    continue;
                }
                return last_error();
            }
            // Past what was written: whole pieces, then part of the next.
            auto left = static_cast<std::size_t>(put);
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
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return last_error();
    }
    return OutputFile(fd);
}

std::vector<std::string_view> temp_directory_variables() {
    return {"TMPDIR"};
}

std::filesystem::path temp_directory() {
    auto const configured = env_native("TMPDIR");
    std::filesystem::path base = configured && !configured->empty() ? *configured : "/tmp";
    if (base.is_relative()) {
        std::error_code ignored;
        base = std::filesystem::current_path(ignored) / base;
    }
    return base;
}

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
    Fd const file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        return last_error();
    }
    return write_fully(file.get(), bytes);
}

void hold_standard_output_lock() {
    flockfile(stdout);
}

} // namespace verdict::platform
