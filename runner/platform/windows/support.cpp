// Errors, whole writes and the standard handles for the Windows files of the platform layer.

#include "runner/platform/windows/support.hpp"

#include "runner/platform/handles.hpp"

#include <cxxabi.h>

#include <algorithm>

namespace verdict::platform {

namespace {

// With this toolchain (mingw-w64 GCC, POSIX threads) `thread_local` variables live in emulated
// TLS under one winpthreads key, and the C++ library runs their destructors from another key.
// winpthreads destroys a thread's keys in the order the keys were made, and the storage key is
// normally made first, by the first access to any `thread_local`: a thread's storage was then
// freed before its destructors ran on it, which corrupted the heap when many threads ended
// (crashes and hangs). Registering one empty destructor before anything else runs makes the
// destructors' key first. It lives with the errors and writes that nearly every other file of
// this layer calls, so that a program using the layer for more than text links it too.
void no_thread_exit_work(void*) {}

__attribute__((constructor(101))) void make_thread_exit_key_first() {
    __cxxabiv1::__cxa_thread_atexit(no_thread_exit_work, nullptr, nullptr);
}

IoErrorKind kind_of(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return IoErrorKind::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    // The system will not run the file: what POSIX reports for a file that may not be executed.
    case ERROR_BAD_EXE_FORMAT:
        return IoErrorKind::PermissionDenied;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return IoErrorKind::AlreadyExists;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
        return IoErrorKind::BrokenPipe;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
        return IoErrorKind::InvalidInput;
    case ERROR_INVALID_DATA:
        return IoErrorKind::InvalidData;
    case ERROR_OPERATION_ABORTED:
        return IoErrorKind::Interrupted;
    case ERROR_DIRECTORY:
        return IoErrorKind::NotADirectory;
    case ERROR_DIR_NOT_EMPTY:
        return IoErrorKind::DirectoryNotEmpty;
    case ERROR_WRITE_PROTECT:
        return IoErrorKind::ReadOnlyFilesystem;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return IoErrorKind::StorageFull;
    case ERROR_FILE_TOO_LARGE:
        return IoErrorKind::FileTooLarge;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return IoErrorKind::OutOfMemory;
    case ERROR_TOO_MANY_OPEN_FILES:
        return IoErrorKind::TooManyOpenFiles;
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_SUPPORTED:
        return IoErrorKind::Unsupported;
    default:
        return IoErrorKind::Other;
    }
}

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD const length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        return "Unknown error";
    }
    std::wstring text(buffer, length);
    ::LocalFree(buffer);
    // The system's messages end with a line break, which has no place inside a diagnostic.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.pop_back();
    }
    return utf8_from_native(text);
}

// Whole writes of at most this many bytes, so that a length always fits a DWORD.
constexpr std::size_t write_chunk = 1u << 30;

} // namespace

IoError os_error(DWORD code) {
    return IoError{kind_of(code), static_cast<long>(code), system_message(code), {}};
}

IoError last_error() {
    return os_error(::GetLastError());
}

Result<void> write_handle(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD const size = static_cast<DWORD>(std::min(bytes.size(), write_chunk));
        DWORD put = 0;
        if (!::WriteFile(handle, bytes.data(), size, &put, nullptr)) {
            return last_error();
        }
        bytes.remove_prefix(put);
    }
    return {};
}

void close_handle(std::intptr_t handle) noexcept {
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

Result<void> write_to_handle(std::intptr_t handle, std::string_view bytes) {
    return write_handle(reinterpret_cast<HANDLE>(handle), bytes);
}

HANDLE std_handle(StdStream stream) {
    return ::GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

} // namespace verdict::platform
