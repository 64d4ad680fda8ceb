// Standard streams, output files and file-system helpers on Windows.

#include "runner/platform/files.hpp"

#include "runner/platform/environment.hpp"
#include "runner/platform/faults.hpp"
#include "runner/platform/for_tests.hpp"
#include "runner/platform/windows/support.hpp"

#include <algorithm>
#include <cstdio>
#include <io.h>
#include <string>

namespace verdict::platform {

namespace {

// A console takes UTF-16, whatever its code page would make of UTF-8 bytes.
Result<void> write_console(HANDLE console, std::string_view bytes) {
    NativeString const text = native_from_utf8(bytes);
    std::wstring_view rest(text);
    constexpr std::size_t chunk = 8192;
    while (!rest.empty()) {
        std::size_t size = std::min(rest.size(), chunk);
        // Never split a surrogate pair between two calls.
        if (size < rest.size() && is_high_surrogate(rest[size - 1])) {
            --size;
        }
        DWORD put = 0;
        if (!::WriteConsoleW(console, rest.data(), static_cast<DWORD>(size), &put, nullptr)) {
            return last_error();
        }
        // A console that took nothing would otherwise hold this loop forever.
        rest.remove_prefix(put != 0 ? put : size);
    }
    return {};
}

} // namespace

bool flush_stdout_unless_held(void (*)()) {
    // Standard output has no buffer in a suite's process (prepare_process): nothing waits to be
    // flushed, and its lock, which cannot be tried, is never waited for.
    return true;
}

Result<void> write_all(StdStream stream, std::string_view bytes) {
    return write_all_pieces(stream, std::span<const std::string_view>(&bytes, 1));
}

Result<void> write_all_pieces(StdStream stream, std::span<const std::string_view> pieces) {
    if (stream == StdStream::Out) {
        if (auto fault = faults::check(faults::Point::StdoutWrite)) {
            return *fault;
        }
    }
    HANDLE const handle = std_handle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return os_error(ERROR_INVALID_HANDLE);
    }
    if (is_console(handle)) {
        if (pieces.size() == 1) {
            return write_console(handle, pieces.front());
        }
        // Converted whole, so that no character is split between two pieces.
        std::string joined;
        for (auto const& piece : pieces) {
            joined += piece;
        }
        return write_console(handle, joined);
    }
    for (auto const& piece : pieces) {
        if (auto written = write_handle(handle, piece); !written) {
            return written;
        }
    }
    return {};
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    HANDLE const file = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    return OutputFile(reinterpret_cast<std::intptr_t>(file));
}

std::vector<std::string_view> temp_directory_variables() {
    return {"TMP", "TEMP"};
}

namespace {

// Why the system gave no temporary directory, naming the variable it read it from: the first of
// TMP, TEMP and USERPROFILE that is set.
IoError unusable_temp_directory() {
    for (std::string_view const name : {"TMP", "TEMP", "USERPROFILE"}) {
        auto const value = env_native(name);
        if (!value || value->empty()) {
            continue;
        }
        std::string text =
            "the temporary directory that " + std::string(name) + " names cannot be used";
        if (value->size() > MAX_PATH) {
            text += ": it is " + std::to_string(value->size()) +
                    " characters long, and the system takes at most " + std::to_string(MAX_PATH);
        }
        return custom_error(IoErrorKind::InvalidInput, std::move(text));
    }
    return custom_error(IoErrorKind::NotFound, "the system names no temporary directory");
}

} // namespace

Result<std::filesystem::path> temp_directory() {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    DWORD length = 0;
    for (;;) {
        length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) {
            // Taken as a relative path, the empty answer would be the working directory.
            return unusable_temp_directory();
        }
        if (length < buffer.size()) {
            break;
        }
        buffer.resize(length + 1);
    }
    buffer.resize(length);
    std::filesystem::path base(buffer);
    // The system's answer ends with a separator, which would give the directory an empty last
    // component.
    while (base.has_relative_path() && !base.has_filename()) {
        base = base.parent_path();
    }
    if (base.is_relative()) {
        std::error_code ignored;
        base = std::filesystem::current_path(ignored) / base;
    }
    return base;
}

Result<void> create_directory(const std::filesystem::path& path, bool) {
    // A new directory takes the access list of its parent. Homes are made in the per-user
    // temporary directory, whose list already keeps other users out: owner_only needs no list of
    // its own here.
    if (!::CreateDirectoryW(path.c_str(), nullptr)) {
        return last_error();
    }
    return {};
}

Result<void> ensure_directories(const std::filesystem::path& path) {
    auto const is_directory = [&] {
        DWORD const attributes = ::GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    };
    if (::CreateDirectoryW(path.c_str(), nullptr)) {
        return {};
    }
    DWORD code = ::GetLastError();
    if (code == ERROR_PATH_NOT_FOUND) {
        std::filesystem::path const parent = path.parent_path();
        if (!parent.empty() && parent != path) {
            auto made = ensure_directories(parent);
            if (!made) {
                return made;
            }
            if (::CreateDirectoryW(path.c_str(), nullptr)) {
                return {};
            }
            code = ::GetLastError();
        }
    }
    if ((code == ERROR_ALREADY_EXISTS || code == ERROR_ACCESS_DENIED) && is_directory()) {
        return {};
    }
    return os_error(code);
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
    Handle const file(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return last_error();
    }
    return write_handle(file.get(), bytes);
}

namespace {

// Whether the path names a directory, a link or junction included, which is never opened here.
bool names_a_directory(const std::filesystem::path& path) {
    DWORD const attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace

Result<bool> make_marker_file(const std::filesystem::path& path) {
    if (names_a_directory(path)) {
        return false;
    }
    Handle const file(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return last_error();
    }
    // A device (NUL, CON) or a pipe opens too, and is not a file on a disk.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
        return false;
    }
    if (!::SetEndOfFile(file.get())) {
        return last_error();
    }
    return true;
}

void remove_marker_file(const std::filesystem::path& path) {
    if (names_a_directory(path)) {
        return;
    }
    bool on_disk = false;
    {
        Handle const file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        on_disk = file.valid() && ::GetFileType(file.get()) == FILE_TYPE_DISK;
    }
    if (on_disk) {
        ::DeleteFileW(path.c_str());
    }
}

void hold_standard_output_lock() {
    ::_lock_file(stdout);
}

bool put_on_standard_output(std::FILE* file) {
    return ::_dup2(::_fileno(file), 1) == 0;
}

} // namespace verdict::platform
