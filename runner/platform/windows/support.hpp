#pragma once

// What the Windows files of the platform layer share: errors from system codes, handle owners,
// whole writes, the standard handles, how a child's command is passed, and the crash stack that
// ties threads to the end of the process.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "runner/platform/child_command.hpp"
#include "runner/platform/handles.hpp"
#include "runner/platform/native_string.hpp"
#include "verdict/io_error.hpp"
#include "verdict/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace verdict::platform {

IoError os_error(DWORD code);
// The error GetLastError tells of.
IoError last_error();

// A handle, closed when dropped.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~Handle() { close(); }
    HANDLE get() const noexcept { return handle_; }
    bool valid() const noexcept { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    // The handle, no longer closed here.
    HANDLE release() noexcept { return std::exchange(handle_, nullptr); }
    void close() noexcept {
        if (valid()) {
            ::CloseHandle(handle_);
        }
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// Writes every byte, in as many calls as it takes.
Result<void> write_handle(HANDLE handle, std::string_view bytes);

HANDLE std_handle(StdStream stream);
bool is_console(HANDLE handle);

inline bool is_high_surrogate(wchar_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
inline bool is_low_surrogate(wchar_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Keeps stack for the crash handler on the calling thread, should its stack overflow; only once
// the end of the process is watched (process_end.cpp).
void keep_crash_stack();

// How a child's command reaches it (command_line.cpp).
//
// What could not be passed intact, refused rather than changed.
std::optional<IoError> unpassable(const ChildCommand& command);
// The program's file: a name without a directory is looked up on PATH.
Result<std::wstring> program_file(const NativeString& program);
// The command line the program splits back into its name and the arguments.
std::wstring child_command_line(const ChildCommand& command);
// The environment block: the inherited one with the command's variables set on top.
std::wstring child_environment(const ChildCommand& command);

} // namespace verdict::platform
