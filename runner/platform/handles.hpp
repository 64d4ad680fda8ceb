#pragma once

// Handles as the OS-neutral parts of this layer hold them: a file descriptor on POSIX, a HANDLE
// on Windows, as a number (-1 for none). Each system closes and writes them.

#include "verdict/result.hpp"

#include <cstdint>
#include <string_view>
#include <utility>

namespace verdict::platform {

inline constexpr std::intptr_t no_handle = -1;

// The two standard streams the runner writes to.
enum class StdStream { Out, Err };

void close_handle(std::intptr_t handle) noexcept;
// Writes every byte, in as many calls as it takes.
Result<void> write_to_handle(std::intptr_t handle, std::string_view bytes);

// An open handle, closed when dropped.
class HeldHandle {
public:
    HeldHandle() = default;
    explicit HeldHandle(std::intptr_t handle) : handle_(handle) {}
    HeldHandle(HeldHandle&& other) noexcept : handle_(std::exchange(other.handle_, no_handle)) {}
    HeldHandle& operator=(HeldHandle&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, no_handle);
        }
        return *this;
    }
    ~HeldHandle() { close(); }
    std::intptr_t get() const noexcept { return handle_; }
    bool valid() const noexcept { return handle_ != no_handle; }
    // The handle, no longer closed here.
    std::intptr_t release() noexcept { return std::exchange(handle_, no_handle); }
    void close() noexcept {
        if (handle_ != no_handle) {
            close_handle(std::exchange(handle_, no_handle));
        }
    }

private:
    std::intptr_t handle_ = no_handle;
};

} // namespace verdict::platform
