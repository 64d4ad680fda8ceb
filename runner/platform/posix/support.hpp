#pragma once

// What the POSIX files of the platform layer share: errors from errno codes, descriptor owners,
// whole writes, and the crash stack that ties threads to the end of the process.

#include "verdict/io_error.hpp"
#include "verdict/result.hpp"

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include <unistd.h>

namespace verdict::platform {

IoError os_error(int code);
// The error errno tells of.
IoError last_error();

// Writes every byte, however many calls the system takes for it.
Result<void> write_fully(int fd, std::string_view bytes);

// A file descriptor, closed when dropped.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { close(); }
    int get() const noexcept { return fd_; }
    // The descriptor, no longer closed here.
    int release() noexcept { return std::exchange(fd_, -1); }
    void close() noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

// The stack the crash handler runs on, in bytes: a worker's mapped stack holds one (threads.cpp).
inline constexpr std::size_t crash_stack_size = 64 * 1024;

// While it lives, the calling thread has a stack of its own for the crash handler, so that a
// thread whose stack overflowed is still reported. Only once the end of the process is watched
// (process_end.cpp).
class CrashStack {
public:
    // On `memory` when given (a worker's stack comes with one), else on memory of its own, if any
    // can be had.
    explicit CrashStack(char* memory = nullptr);
    CrashStack(const CrashStack&) = delete;
    CrashStack& operator=(const CrashStack&) = delete;
    ~CrashStack();

private:
    std::unique_ptr<char[]> owned_;
    bool installed_ = false;
};

} // namespace verdict::platform
