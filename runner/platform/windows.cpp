// The platform layer on Windows (built with mingw-w64, and run natively or under wine).

#include "runner/platform/platform.hpp"

#include "runner/platform/faults.hpp"

#include "runner/text.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <winternl.h>

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>

namespace verdict::platform {

namespace {

// --- Thread exit -------------------------------------------------------------------------------

// With this toolchain (mingw-w64 GCC, POSIX threads) `thread_local` variables live in emulated
// TLS under one winpthreads key, and the C++ library runs their destructors from another key.
// winpthreads destroys a thread's keys in the order the keys were made, and the storage key is
// normally made first, by the first access to any `thread_local`: a thread's storage was then
// freed before its destructors ran on it, which corrupted the heap when many threads ended
// (crashes and hangs). Registering one empty destructor before anything else runs makes the
// destructors' key first.
void no_thread_exit_work(void*) {}

__attribute__((constructor(101))) void make_thread_exit_key_first() {
    __cxxabiv1::__cxa_thread_atexit(no_thread_exit_work, nullptr, nullptr);
}

// --- Errors ------------------------------------------------------------------------------------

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

IoError os_error(DWORD code) {
    return IoError{kind_of(code), static_cast<long>(code), system_message(code), {}};
}

IoError last_error() {
    return os_error(::GetLastError());
}

// --- Handles -------------------------------------------------------------------------------------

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
    void close() noexcept {
        if (valid()) {
            ::CloseHandle(handle_);
        }
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// Whole writes of at most this many bytes, so that a length always fits a DWORD.
constexpr std::size_t write_chunk = 1u << 30;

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

// --- Child processes ---------------------------------------------------------------------------

bool same_name(std::wstring_view a, std::wstring_view b) {
    // Windows compares variable names without regard to case.
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring_view entry_name(std::wstring_view entry) {
    // Hidden entries such as "=C:=C:\dir" begin with '=', which is then part of the name.
    return entry.substr(0, entry.find(L'=', 1));
}

// The inherited environment block, in order, less the overridden names, then the overrides that
// no later override supersedes.
std::wstring child_environment(const ChildCommand& command) {
    auto const overridden = [&](std::wstring_view name) {
        return std::any_of(command.environment.begin(), command.environment.end(),
                           [&](auto const& entry) { return same_name(entry.first, name); });
    };
    std::wstring block;
    if (wchar_t* inherited = ::GetEnvironmentStringsW()) {
        for (wchar_t const* entry = inherited; *entry != L'\0';) {
            std::wstring_view const text(entry);
            if (!overridden(entry_name(text))) {
                block.append(text);
                block.push_back(L'\0');
            }
            entry += text.size() + 1;
        }
        ::FreeEnvironmentStringsW(inherited);
    }
    for (std::size_t i = 0; i < command.environment.size(); ++i) {
        auto const& [name, value] = command.environment[i];
        bool const superseded =
            std::any_of(command.environment.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        command.environment.end(),
                        [&](auto const& later) { return same_name(later.first, name); });
        if (!superseded) {
            block.append(name);
            block.push_back(L'=');
            block.append(value);
            block.push_back(L'\0');
        }
    }
    // The block ends with an empty entry; an empty block still needs both terminators.
    if (block.empty()) {
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

// One argument as the C runtime and CommandLineToArgvW split it back: quoted when it holds
// white space or a quote (or is empty); inside quotes, backslashes are doubled before a quote
// (which is escaped) and at the end, and kept as they are elsewhere.
void append_argument(std::wstring& line, std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line.append(argument);
        return;
    }
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (wchar_t const c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}

bool holds_nul(std::wstring_view text) {
    return text.find(L'\0') != std::wstring_view::npos;
}

// What could not be passed intact is refused rather than changed: a NUL would end the text early,
// a quote in the program's name would end it early, and an '=' in a variable's name would make
// another variable.
std::optional<IoError> unpassable(const ChildCommand& command) {
    if (command.program.empty() || holds_nul(command.program) ||
        command.program.find(L'"') != NativeString::npos) {
        return custom_error(IoErrorKind::InvalidInput,
                            "a program name must be non-empty, without a NUL or a double quote");
    }
    for (auto const& argument : command.arguments) {
        if (holds_nul(argument)) {
            return custom_error(IoErrorKind::InvalidInput, "an argument holds a NUL character");
        }
    }
    for (auto const& [name, value] : command.environment) {
        if (name.empty() || name.find(L'=') != NativeString::npos || holds_nul(name) ||
            holds_nul(value)) {
            return custom_error(IoErrorKind::InvalidInput,
                                "an environment variable's name must be non-empty and without "
                                "'=', and neither name nor value may hold a NUL character");
        }
    }
    return std::nullopt;
}

// The program's file. A name without a directory is looked up on PATH (with ".exe" added when it
// has no extension), as the header promises; a path is taken as it is, so no other file can be
// started in its place.
Result<std::wstring> program_file(const NativeString& program) {
    if (program.find_first_of(L"\\/:") != NativeString::npos) {
        return std::wstring(program);
    }
    auto const path = env_native("PATH");
    if (!path || path->empty()) {
        return os_error(ERROR_FILE_NOT_FOUND);
    }
    std::wstring found(MAX_PATH, L'\0');
    for (;;) {
        DWORD const length = ::SearchPathW(path->c_str(), program.c_str(), L".exe",
                                           static_cast<DWORD>(found.size()), found.data(), nullptr);
        if (length == 0) {
            return last_error();
        }
        if (length < found.size()) {
            found.resize(length);
            return found;
        }
        found.resize(length);
    }
}

class AttributeList {
public:
    static Result<AttributeList> with_handles(HANDLE* handles, std::size_t count) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        AttributeList list;
        list.storage_.resize(size);
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.storage_.data());
        if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
            return last_error();
        }
        list.initialised_ = true;
        if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                         count * sizeof(HANDLE), nullptr, nullptr)) {
            return last_error();
        }
        return list;
    }
    AttributeList(AttributeList&& other) noexcept
        : storage_(std::move(other.storage_)),
          initialised_(std::exchange(other.initialised_, false)) {}
    AttributeList& operator=(AttributeList&&) = delete;
    ~AttributeList() {
        if (initialised_) {
            ::DeleteProcThreadAttributeList(get());
        }
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() noexcept {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    AttributeList() = default;
    std::vector<unsigned char> storage_;
    bool initialised_ = false;
};

// --- Text --------------------------------------------------------------------------------------

void append_utf16(NativeString& out, std::uint32_t code) {
    if (code < 0x10000) {
        out.push_back(static_cast<wchar_t>(code));
    } else {
        code -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
    }
}

void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

bool is_high_surrogate(wchar_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(wchar_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// --- Standard streams --------------------------------------------------------------------------

HANDLE std_handle(StdStream stream) {
    return ::GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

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

// --- Threads -----------------------------------------------------------------------------------

struct ThreadStart {
    std::function<void()> body;
    std::string name;
};

void keep_crash_stack();

DWORD WINAPI thread_entry(void* raw) {
    std::unique_ptr<ThreadStart> const start(static_cast<ThreadStart*>(raw));
    if (!start->name.empty()) {
        name_current_thread(start->name);
    }
    keep_crash_stack();
    try {
        start->body();
    } catch (...) {
        // As with std::thread: an exception may not leave a thread's body.
        std::terminate();
    }
    return 0;
}

// A refusal because the system has no room for another thread. Windows has no code of its own for
// a thread limit: it reports the memory, commit or resource shortage that the limit amounts to.
bool is_thread_limit(DWORD code) {
    switch (code) {
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_MAX_THRDS_REACHED:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_COMMITMENT_LIMIT:
        return true;
    default:
        return false;
    }
}

} // namespace

const std::string_view executable_suffix = ".exe";

NativeString native_from_utf8(std::string_view text) {
    std::string repaired;
    if (!is_valid_utf8(text)) {
        repaired = lossy_utf8(text);
        text = repaired;
    }
    NativeString out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto const lead = static_cast<unsigned char>(text[i]);
        std::size_t const length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t code = length == 1   ? lead
                             : length == 2 ? lead & 0x1Fu
                             : length == 3 ? lead & 0x0Fu
                                           : lead & 0x07u;
        for (std::size_t k = 1; k < length; ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        }
        append_utf16(out, code);
        i += length;
    }
    return out;
}

std::string utf8_from_native(const NativeString& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t const c = text[i];
        if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(c) - 0xD800) << 10) +
                                 (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00));
            ++i;
        } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, static_cast<std::uint32_t>(c));
        }
    }
    return out;
}

bool native_is_text(const NativeString& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            ++i;
        } else if (is_high_surrogate(text[i]) || is_low_surrogate(text[i])) {
            return false;
        }
    }
    return true;
}

void prepare_process() {
    // Reports end their lines with a single LF: no CR may be added on the way out, nor taken out
    // of what comes in. (A broken pipe is a write error on Windows already.)
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

std::vector<NativeString> command_line(int, char**) {
    std::vector<NativeString> arguments;
    int count = 0;
    wchar_t** const split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (split == nullptr) {
        return arguments;
    }
    for (int i = 0; i < count; ++i) {
        arguments.emplace_back(split[i]);
    }
    ::LocalFree(split);
    return arguments;
}

std::string host_name() {
    wchar_t name[256];
    DWORD size = 256;
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) {
        return {};
    }
    return utf8_from_native(NativeString(name, size));
}

unsigned available_processors() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) &&
        process_mask != 0) {
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process_mask)));
    }
    return static_cast<unsigned>(::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
}

std::string backtrace_text() {
    void* frames[62];
    USHORT const count = ::RtlCaptureStackBackTrace(0, 62, frames, nullptr);
    std::string text;
    for (USHORT i = 0; i < count && frames[i] != nullptr; ++i) {
        auto const address = reinterpret_cast<std::uintptr_t>(frames[i]);
        char line[64];
        std::snprintf(line, sizeof line, "  %u: 0x%016llx", static_cast<unsigned>(i),
                      static_cast<unsigned long long>(address));
        text += line;
        // The module and the offset into it, which a symbol tool can resolve.
        HMODULE module = nullptr;
        wchar_t name[MAX_PATH];
        if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                     GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 static_cast<LPCWSTR>(frames[i]), &module) &&
            ::GetModuleFileNameW(module, name, MAX_PATH) != 0) {
            std::snprintf(line, sizeof line, "+0x%llx",
                          static_cast<unsigned long long>(
                              address - reinterpret_cast<std::uintptr_t>(module)));
            text += ' ';
            text += utf8_from_native(std::filesystem::path(name).filename().native());
            text += line;
        }
        text += '\n';
    }
    return text;
}

Result<void> write_all(StdStream stream, std::string_view bytes) {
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
        return write_console(handle, bytes);
    }
    return write_handle(handle, bytes);
}

bool is_terminal(StdStream stream) {
    return is_console(std_handle(stream));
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

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) {
            ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
        }
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (handle_ != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

Result<void> OutputFile::write(std::string_view bytes) {
    if (auto fault = faults::check(faults::Point::FileWrite)) {
        return *fault;
    }
    return write_handle(reinterpret_cast<HANDLE>(handle_), bytes);
}

namespace {

WORD foreground_of(Colour colour) {
    // The console numbers its colour bits blue = 1, green = 2, red = 4: not the common order.
    switch (colour) {
    case Colour::Red:
        return FOREGROUND_RED;
    case Colour::Green:
        return FOREGROUND_GREEN;
    case Colour::Yellow:
        return FOREGROUND_RED | FOREGROUND_GREEN;
    case Colour::Cyan:
        return FOREGROUND_GREEN | FOREGROUND_BLUE;
    }
    return FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
}

constexpr WORD foreground_bits =
    FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY;

class Console final : public ColourTerminal {
public:
    Console(HANDLE console, WORD original) : console_(console), original_(original) {}
    Result<void> write_coloured(std::string_view text, Colour colour) override {
        // The console's own background and other attributes stay as they are.
        WORD const coloured =
            static_cast<WORD>((original_ & ~foreground_bits) | foreground_of(colour));
        if (!::SetConsoleTextAttribute(console_, coloured)) {
            return last_error();
        }
        auto const written = write_all(StdStream::Out, text);
        if (!::SetConsoleTextAttribute(console_, original_) && written) {
            return last_error();
        }
        return written;
    }

private:
    HANDLE console_;
    WORD original_;
};

} // namespace

std::unique_ptr<ColourTerminal> open_colour_terminal() {
    HANDLE const out = std_handle(StdStream::Out);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!is_console(out) || !::GetConsoleScreenBufferInfo(out, &info)) {
        return nullptr;
    }
    return std::make_unique<Console>(out, info.wAttributes);
}

std::optional<NativeString> env_native(std::string_view name) {
    NativeString const key = native_from_utf8(name);
    NativeString value(64, L'\0');
    for (;;) {
        // A present but empty variable also gives 0, with no error set.
        ::SetLastError(ERROR_SUCCESS);
        DWORD const length =
            ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return NativeString();
        }
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length); // the size needed, terminator included
    }
}

EnvText env_text(std::string_view name) {
    auto const value = env_native(name);
    if (!value) {
        return {};
    }
    if (!native_is_text(*value)) {
        return {EnvText::State::NotText, {}};
    }
    return {EnvText::State::Text, utf8_from_native(*value)};
}

std::vector<std::string> env_names() {
    std::vector<std::string> names;
    wchar_t* const block = ::GetEnvironmentStringsW();
    if (block == nullptr) {
        return names;
    }
    for (wchar_t const* entry = block; *entry != L'\0';) {
        std::wstring_view const text(entry);
        // Entries such as "=C:=C:\dir" keep each drive's working directory: not variables.
        if (text.front() != L'=') {
            names.push_back(utf8_from_native(NativeString(text.substr(0, text.find(L'=')))));
        }
        entry += text.size() + 1;
    }
    ::FreeEnvironmentStringsW(block);
    return names;
}

// The process's own block only: everything here reads the environment through this layer, and
// the C runtime's copy would make an empty value an unset variable.
void set_env_var(std::string_view name, const NativeString& value) {
    ::SetEnvironmentVariableW(native_from_utf8(name).c_str(), value.c_str());
}

void unset_env_var(std::string_view name) {
    ::SetEnvironmentVariableW(native_from_utf8(name).c_str(), nullptr);
}

std::filesystem::path temp_directory() {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    DWORD length = 0;
    for (;;) {
        length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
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

std::optional<std::filesystem::path> current_executable() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD const length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::nullopt;
        }
        // A name that filled the buffer may have been cut short.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::uint64_t os_random_u64() {
    std::uint64_t value = 0;
    ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return value;
}

std::uint64_t current_thread_id() {
    return ::GetCurrentThreadId();
}

std::chrono::nanoseconds thread_cpu_time() {
    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) {
        return std::chrono::nanoseconds(0);
    }
    auto const ticks = [](const FILETIME& time) {
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    // FILETIME counts in units of 100 ns.
    return std::chrono::nanoseconds(static_cast<std::int64_t>((ticks(kernel) + ticks(user)) * 100));
}

void name_current_thread(std::string_view name) {
    // SetThreadDescription exists from Windows 10 1607 on, and the headers do not declare it:
    // it is looked up once, and naming is skipped where it is missing.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static SetDescription const set_description = [] {
        HMODULE const kernel = ::GetModuleHandleW(L"kernel32.dll");
        FARPROC const found =
            kernel != nullptr ? ::GetProcAddress(kernel, "SetThreadDescription") : nullptr;
        // Through the generic function type, which any function pointer may be cast to and from.
        return reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(found));
    }();
    if (set_description != nullptr) {
        // Success is any non-negative result (wine gives 0x10000000): nothing to do either way.
        (void)SUCCEEDED(set_description(::GetCurrentThread(), native_from_utf8(name).c_str()));
    }
}

struct Thread::State {
    HANDLE handle;
};

Thread::Thread(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<Thread> Thread::start(std::function<void()> body, std::size_t stack_size,
                             std::string_view name) {
    if (auto fault = faults::check(faults::Point::ThreadStart)) {
        return *fault;
    }
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(body), std::string(name)});
    // The size is the stack's reserve, as on POSIX, not the memory committed at once.
    HANDLE const handle =
        ::CreateThread(nullptr, stack_size, thread_entry, start.get(),
                       stack_size != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
    if (handle == nullptr) {
        DWORD const code = ::GetLastError();
        IoError error = os_error(code);
        if (is_thread_limit(code)) {
            error.kind = IoErrorKind::WouldBlock;
        }
        return error;
    }
    start.release(); // the thread owns it now
    return Thread(std::make_unique<State>(State{handle}));
}

Thread::Thread(Thread&& other) noexcept : state_(std::move(other.state_)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        if (state_) {
            ::CloseHandle(state_->handle);
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

Thread::~Thread() {
    if (state_) {
        ::CloseHandle(state_->handle);
    }
}

void Thread::join() {
    if (state_) {
        ::WaitForSingleObject(state_->handle, INFINITE);
        ::CloseHandle(state_->handle);
        state_.reset();
    }
}

// --- Directories of our own --------------------------------------------------------------------

namespace {

// Opening by a name relative to a directory's handle is what keeps a held directory's contents
// out of anyone else's reach; only the native call offers it. It is looked up, since the import
// libraries the build links do not include it.
using CreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                        PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using StatusToErrorCall = ULONG(NTAPI*)(NTSTATUS);

struct NativeCalls {
    CreateFileCall create_file = nullptr;
    StatusToErrorCall status_to_error = nullptr;
};

const NativeCalls& native_calls() {
    static NativeCalls const calls = [] {
        NativeCalls found;
        HMODULE const ntdll = ::GetModuleHandleW(L"ntdll.dll");
        if (ntdll != nullptr) {
            // Through the generic function type, which any function pointer may be cast to and
            // from.
            found.create_file = reinterpret_cast<CreateFileCall>(
                reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, "NtCreateFile")));
            found.status_to_error = reinterpret_cast<StatusToErrorCall>(
                reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, "RtlNtStatusToDosError")));
        }
        if (found.status_to_error == nullptr) {
            found.create_file = nullptr;
        }
        return found;
    }();
    return calls;
}

// The directory's components, each a plain name: no root, no "." or "..", and nothing the
// system's path functions would read otherwise (a stream after ':', trailing dots or spaces).
std::optional<std::vector<NativeString>> plain_components(const std::filesystem::path& relative) {
    if (relative.has_root_path()) {
        return std::nullopt;
    }
    std::vector<NativeString> names;
    for (auto const& part : relative) {
        NativeString const& name = part.native();
        if (name.empty() || name == L".") {
            continue;
        }
        if (name == L".." || name.find(L':') != NativeString::npos || name.back() == L'.' ||
            name.back() == L' ' || name.size() > 255) {
            return std::nullopt;
        }
        names.push_back(name);
    }
    return names;
}

IoError outside_directory(const std::filesystem::path& relative) {
    return custom_error(IoErrorKind::InvalidInput,
                        quoted_form(utf8_from_native(relative.native())) +
                            " does not name a place inside the directory");
}

IoError link_refused(const NativeString& name) {
    return custom_error(IoErrorKind::Other, quoted_form(utf8_from_native(name)) +
                                                " is a link or junction, which is not followed");
}

// Opens one entry of `parent` by its name, never following a link or junction: the entry itself
// is opened, whatever it is.
Result<Handle> open_inside(HANDLE parent, const NativeString& name, ACCESS_MASK access, ULONG share,
                           ULONG disposition, ULONG options) {
    auto const& calls = native_calls();
    if (calls.create_file == nullptr) {
        return os_error(ERROR_CALL_NOT_IMPLEMENTED);
    }
    auto const bytes = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    UNICODE_STRING text{bytes, bytes, const_cast<wchar_t*>(name.c_str())};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE opened = nullptr;
    NTSTATUS const result = calls.create_file(
        &opened, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL, share,
        disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
    if (result < 0) {
        return os_error(calls.status_to_error(result));
    }
    return Handle(opened);
}

DWORD attributes_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    return information.dwFileAttributes;
}

bool is_link(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// What a held directory is opened with: enough to list it, make entries in it, and open them.
constexpr ACCESS_MASK directory_access = FILE_LIST_DIRECTORY | FILE_ADD_FILE |
                                         FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE |
                                         FILE_READ_ATTRIBUTES;
// No FILE_SHARE_DELETE: while the handle is open, no one can rename or remove the directory.
constexpr DWORD held_share = FILE_SHARE_READ | FILE_SHARE_WRITE;

// A directory inside `parent`, made first when `make` is set; a link in its place is refused.
Result<Handle> open_directory_inside(HANDLE parent, const NativeString& name, bool make) {
    auto opened = open_inside(parent, name, directory_access, held_share,
                              make ? FILE_OPEN_IF : FILE_OPEN, FILE_DIRECTORY_FILE);
    if (!opened) {
        return opened;
    }
    if (is_link(attributes_of(opened.value().get()))) {
        return link_refused(name);
    }
    return opened;
}

// The directory that holds the last component, making the others when `make` is set. Each one on
// the way stays open until the next is, so none can be moved away meanwhile.
Result<Handle> open_parent(HANDLE root, const std::vector<NativeString>& names, bool make) {
    Handle current;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        auto next = open_directory_inside(current.valid() ? current.get() : root, names[i], make);
        if (!next) {
            return next;
        }
        current = std::move(next).value();
    }
    if (!current.valid()) {
        HANDLE copy = nullptr;
        if (!::DuplicateHandle(::GetCurrentProcess(), root, ::GetCurrentProcess(), &copy, 0, FALSE,
                               DUPLICATE_SAME_ACCESS)) {
            return last_error();
        }
        current = Handle(copy);
    }
    return current;
}

// The names in a directory, without "." and "..".
std::vector<NativeString> entry_names(HANDLE directory) {
    std::vector<NativeString> names;
    // Aligned as the records in it must be.
    std::vector<std::uint64_t> buffer(8 * 1024);
    auto const size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
    while (
        ::GetFileInformationByHandleEx(directory, FileIdBothDirectoryInfo, buffer.data(), size)) {
        auto const* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
        for (;;) {
            auto const* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
            NativeString name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                names.push_back(std::move(name));
            }
            if (entry->NextEntryOffset == 0) {
                break;
            }
            bytes += entry->NextEntryOffset;
        }
    }
    return names;
}

// What stops an entry's removal, or is no reason to keep it.
constexpr DWORD blocking_attributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

void make_removable(HANDLE entry) {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic) ||
        (basic.FileAttributes & blocking_attributes) == 0) {
        return;
    }
    FILE_BASIC_INFO changed{};
    // Zero would leave the attributes as they are; NORMAL is "none" for a file.
    changed.FileAttributes = basic.FileAttributes & ~blocking_attributes;
    if (changed.FileAttributes == 0) {
        changed.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    ::SetFileInformationByHandle(entry, FileBasicInfo, &changed, sizeof changed);
}

// Empties the directory: every entry is opened itself (a link or junction too, never what it
// points to), freed of what blocks its removal and removed; directories are emptied first.
void remove_inside(HANDLE directory, int depth) {
    constexpr ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    for (auto const& name : entry_names(directory)) {
        auto entry =
            open_inside(directory, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                        share_all, FILE_OPEN, 0);
        if (!entry) {
            continue;
        }
        HANDLE const handle = entry.value().get();
        make_removable(handle);
        DWORD const attributes = attributes_of(handle);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !is_link(attributes) && depth < 256) {
            auto inner = open_inside(directory, name, FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                                     share_all, FILE_OPEN, FILE_DIRECTORY_FILE);
            if (inner) {
                remove_inside(inner.value().get(), depth + 1);
            }
        }
        // Removed as the last handle closes, which is this one's.
        FILE_DISPOSITION_INFO gone{TRUE};
        ::SetFileInformationByHandle(handle, FileDispositionInfo, &gone, sizeof gone);
    }
}

} // namespace

Result<OwnedDirectory> OwnedDirectory::create(const std::filesystem::path& base,
                                              const NativeString& name) {
    // Unlike POSIX, there is no check of `base` for other users' write access: homes are made in
    // the per-user temporary directory, whose access list already keeps other users out, and a
    // new directory takes that list.
    std::filesystem::path path = base / name;
    if (!::CreateDirectoryW(path.c_str(), nullptr)) {
        return last_error();
    }
    HANDLE const handle = ::CreateFileW(
        path.c_str(), directory_access | SYNCHRONIZE, held_share, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    DWORD const attributes = attributes_of(handle);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        is_link(attributes)) {
        ::CloseHandle(handle);
        return custom_error(IoErrorKind::PermissionDenied,
                            quoted_form(utf8_from_native(path.native())) +
                                " was replaced by something else as it was made");
    }
    return OwnedDirectory(std::move(path), reinterpret_cast<std::intptr_t>(handle));
}

OwnedDirectory::OwnedDirectory(OwnedDirectory&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

OwnedDirectory::~OwnedDirectory() {
    if (handle_ != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

Result<void> OwnedDirectory::make_directories(const std::filesystem::path& relative) {
    auto const names = plain_components(relative);
    if (!names) {
        return outside_directory(relative);
    }
    if (names->empty()) {
        return {};
    }
    auto parent = open_parent(reinterpret_cast<HANDLE>(handle_), *names, true);
    if (!parent) {
        return std::move(parent).error();
    }
    auto last = open_directory_inside(parent.value().get(), names->back(), true);
    if (!last) {
        return std::move(last).error();
    }
    return {};
}

Result<void> OwnedDirectory::write_file(const std::filesystem::path& relative,
                                        std::string_view bytes) {
    auto const names = plain_components(relative);
    if (!names || names->empty()) {
        return outside_directory(relative);
    }
    auto parent = open_parent(reinterpret_cast<HANDLE>(handle_), *names, false);
    if (!parent) {
        return std::move(parent).error();
    }
    // Opened without truncating, so that a link found in its place is left as it was.
    auto file =
        open_inside(parent.value().get(), names->back(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE);
    if (!file) {
        return std::move(file).error();
    }
    HANDLE const handle = file.value().get();
    if (is_link(attributes_of(handle))) {
        return link_refused(names->back());
    }
    FILE_END_OF_FILE_INFO empty{};
    if (!::SetFileInformationByHandle(handle, FileEndOfFileInfo, &empty, sizeof empty)) {
        return last_error();
    }
    return write_handle(handle, bytes);
}

void OwnedDirectory::remove() noexcept {
    if (handle_ == -1) {
        return;
    }
    try {
        remove_inside(reinterpret_cast<HANDLE>(handle_), 0);
    } catch (...) {
        // Removal errors are ignored, memory for the names included.
    }
    ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
    ::RemoveDirectoryW(path_.c_str());
}

// --- Child processes ---------------------------------------------------------------------------

namespace {

// The children run_child is serving, by job, so that a process that must end can end them with
// all they started. Never destroyed: a process may end while cases still use it.
struct ServedChild {
    HANDLE job;
    HANDLE process;
};

struct ChildJobs {
    std::mutex lock;
    bool ending = false;
    std::vector<ServedChild> children;
};

ChildJobs& child_jobs() {
    static auto* const jobs = new ChildJobs;
    return *jobs;
}

IoError process_ending() {
    return custom_error(IoErrorKind::Interrupted, "the process is ending; no child is started");
}

// The status of a process ended from here, as TerminateProcess is usually given.
constexpr UINT ended_exit_code = 1;
// After a child was ended at its limit, how long its output may still take to reach its end
// (a process outside its job may hold the pipes).
constexpr auto after_ending = std::chrono::seconds(2);
// How long end_all_children waits for the ended children to be gone: until then they still hold
// their files, which the process may want to remove next.
constexpr auto ending_patience = std::chrono::seconds(3);
constexpr DWORD pipe_buffer = 1 << 16;

// Our end of a child's pipe and the child's. Ours is overlapped, so that one thread can feed the
// input and drain both outputs while it watches the clock: an anonymous pipe cannot be, so this
// is a named one, under a name no one else can have taken first.
struct ChildPipe {
    Handle ours;
    Handle theirs;
};

Result<ChildPipe> make_child_pipe(bool child_reads) {
    static std::atomic<std::uint64_t> made{0};
    DWORD const direction = child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
    for (int attempt = 0;; ++attempt) {
        NativeString const name = L"\\\\.\\pipe\\verdict-" +
                                  std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(made++) + L"-" + std::to_wstring(os_random_u64());
        Handle ours(::CreateNamedPipeW(
            name.c_str(), direction | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
            pipe_buffer, pipe_buffer, 0, nullptr));
        if (!ours.valid()) {
            DWORD const code = ::GetLastError();
            // Someone has the name already: another one.
            if ((code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY) && attempt < 16) {
                continue;
            }
            return os_error(code);
        }
        // Inheritable, but inherited only by a child that lists it.
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        Handle theirs(::CreateFileW(name.c_str(),
                                    child_reads ? GENERIC_READ | FILE_WRITE_ATTRIBUTES
                                                : GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                    0, &inheritable, OPEN_EXISTING, 0, nullptr));
        if (!theirs.valid()) {
            return last_error();
        }
        return ChildPipe{std::move(ours), std::move(theirs)};
    }
}

// Our end of a child's pipe, with at most one read or write in flight.
class PipeEnd {
public:
    explicit PipeEnd(Handle handle) : handle_(std::move(handle)), io_(std::make_unique<Io>()) {
        io_->event = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        io_->overlapped.hEvent = io_->event.get();
        if (!io_->event.valid()) {
            handle_.close();
        }
    }
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;
    ~PipeEnd() { close(); }

    bool open() const noexcept { return handle_.valid(); }
    bool in_flight() const noexcept { return in_flight_; }
    HANDLE event() const noexcept { return io_->event.get(); }
    bool completed() const noexcept {
        return in_flight_ && ::WaitForSingleObject(io_->event.get(), 0) == WAIT_OBJECT_0;
    }
    DWORD error() const noexcept { return error_; }
    std::string_view received(DWORD count) const noexcept { return {io_->buffer, count}; }

    bool start_read() {
        return started(::ReadFile(handle_.get(), io_->buffer, pipe_buffer, nullptr, begin()));
    }
    // Copies the bytes first, so that nothing the system may still read from can go away.
    bool start_write(std::string_view bytes) {
        auto const size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), pipe_buffer));
        std::copy_n(bytes.data(), size, io_->buffer);
        return started(::WriteFile(handle_.get(), io_->buffer, size, nullptr, begin()));
    }
    // What the operation in flight moved, once it has completed; nothing after an error.
    std::optional<DWORD> finish() {
        in_flight_ = false;
        DWORD moved = 0;
        if (::GetOverlappedResult(handle_.get(), &io_->overlapped, &moved, FALSE)) {
            return moved;
        }
        error_ = ::GetLastError();
        return std::nullopt;
    }
    // Stops what is in flight, then closes.
    void close() noexcept {
        if (in_flight_) {
            ::CancelIoEx(handle_.get(), &io_->overlapped);
            if (::WaitForSingleObject(io_->event.get(), 2000) != WAIT_OBJECT_0) {
                // The system still holds the buffer: it is left to it.
                (void)io_.release();
            }
            in_flight_ = false;
        }
        handle_.close();
    }

private:
    struct Io {
        OVERLAPPED overlapped{};
        Handle event;
        char buffer[pipe_buffer];
    };

    OVERLAPPED* begin() {
        HANDLE const event = io_->event.get();
        io_->overlapped = OVERLAPPED{};
        io_->overlapped.hEvent = event;
        ::ResetEvent(event);
        return &io_->overlapped;
    }
    bool started(BOOL done) {
        // Done at once or later, the event tells either way.
        if (done || ::GetLastError() == ERROR_IO_PENDING) {
            in_flight_ = true;
            return true;
        }
        error_ = ::GetLastError();
        return false;
    }

    Handle handle_;
    std::unique_ptr<Io> io_;
    bool in_flight_ = false;
    DWORD error_ = ERROR_SUCCESS;
};

bool is_end_of_data(DWORD code) {
    // Every writer has gone.
    return code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED;
}

struct StartedProcess {
    Handle process;
    Handle thread;
    DWORD id = 0;
};

// Starts the program with the standard handles given (null ones are left out), which are the
// only handles it inherits.
Result<StartedProcess> start_process(const ChildCommand& command, const std::wstring& application,
                                     const std::array<HANDLE, 3>& standard, DWORD flags) {
    std::vector<HANDLE> inherited;
    for (HANDLE const handle : standard) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
            std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) {
            inherited.push_back(handle);
        }
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(STARTUPINFOW);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = standard[0];
    startup.StartupInfo.hStdOutput = standard[1];
    startup.StartupInfo.hStdError = standard[2];
    std::optional<AttributeList> attributes;
    if (!inherited.empty()) {
        auto made = AttributeList::with_handles(inherited.data(), inherited.size());
        if (!made) {
            return std::move(made).error();
        }
        attributes.emplace(std::move(made).value());
        startup.StartupInfo.cb = sizeof startup;
        startup.lpAttributeList = attributes->get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    std::wstring line = L"\"" + command.program + L"\"";
    for (auto const& argument : command.arguments) {
        line.push_back(L' ');
        append_argument(line, argument);
    }
    std::wstring environment = child_environment(command);

    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, !inherited.empty(),
                          CREATE_UNICODE_ENVIRONMENT | flags, environment.data(), nullptr,
                          &startup.StartupInfo, &process)) {
        return last_error();
    }
    return StartedProcess{Handle(process.hProcess), Handle(process.hThread), process.dwProcessId};
}

// A job of its own for one child. Closing its last handle ends what is in it, so that the child's
// tree goes with this process if this process dies first.
Result<Handle> make_job() {
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job.valid()) {
        return last_error();
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

// What a served child left running when it was done with (it closed its outputs and exited)
// lives on, as it does on POSIX.
void release_job(HANDLE job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

// The whole tree as the job counts it, and the child itself: wine's count is always zero.
bool still_running(const ServedChild& child) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (::QueryInformationJobObject(child.job, JobObjectBasicAccountingInformation, &accounting,
                                    sizeof accounting, nullptr) &&
        accounting.ActiveProcesses != 0) {
        return true;
    }
    return ::WaitForSingleObject(child.process, 0) == WAIT_TIMEOUT;
}

} // namespace

Result<ChildOutput> run_child(const ChildCommand& command) {
    if (auto fault = faults::check(faults::Point::ChildStart)) {
        return *fault;
    }
    if (auto refused = unpassable(command)) {
        return std::move(*refused);
    }
    auto& registry = child_jobs();
    {
        std::lock_guard const guard(registry.lock);
        if (registry.ending) {
            return process_ending();
        }
    }
    auto application = program_file(command.program);
    if (!application) {
        return std::move(application).error();
    }
    auto input = make_child_pipe(true);
    if (!input) {
        return std::move(input).error();
    }
    auto output = make_child_pipe(false);
    if (!output) {
        return std::move(output).error();
    }
    auto errors = make_child_pipe(false);
    if (!errors) {
        return std::move(errors).error();
    }
    auto made_job = make_job();
    if (!made_job) {
        return std::move(made_job).error();
    }
    Handle const job = std::move(made_job).value();

    // Suspended until it is in its job, so that nothing it starts can be outside it.
    auto started = start_process(
        command, application.value(),
        {input.value().theirs.get(), output.value().theirs.get(), errors.value().theirs.get()},
        CREATE_SUSPENDED);
    if (!started) {
        return std::move(started).error();
    }
    Handle const child = std::move(started.value().process);
    Handle const thread = std::move(started.value().thread);
    if (!::AssignProcessToJobObject(job.get(), child.get())) {
        IoError error = last_error();
        ::TerminateProcess(child.get(), ended_exit_code);
        return error;
    }
    {
        std::lock_guard const guard(registry.lock);
        if (registry.ending) {
            // The process began to end while this child started: it never runs.
            ::TerminateJobObject(job.get(), ended_exit_code);
            return process_ending();
        }
        registry.children.push_back({job.get(), child.get()});
    }
    struct Deregister {
        ChildJobs& registry;
        HANDLE job;
        ~Deregister() {
            std::lock_guard const guard(registry.lock);
            std::erase_if(registry.children,
                          [&](const ServedChild& served) { return served.job == job; });
            release_job(job);
        }
    } const deregister{registry, job.get()};
    if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        IoError error = last_error();
        ::TerminateJobObject(job.get(), ended_exit_code);
        return error;
    }

    input.value().theirs.close();
    output.value().theirs.close();
    errors.value().theirs.close();
    PipeEnd to_child(std::move(input.value().ours));
    PipeEnd from_out(std::move(output.value().ours));
    PipeEnd from_err(std::move(errors.value().ours));

    static std::vector<std::string> const nothing_watched;
    KeptStream out(command.output_limit, nothing_watched);
    KeptStream err(command.output_limit, command.watched_in_err);

    std::string_view const feeding = command.input ? std::string_view(*command.input) : "";
    std::size_t fed = 0;
    // Nothing to send: the child sees its input end at once.
    if (feeding.empty() || !to_child.start_write(feeding)) {
        to_child.close();
    }
    auto const read_next = [](PipeEnd& from, KeptStream& into) {
        if (!from.start_read()) {
            if (!is_end_of_data(from.error())) {
                into.discard();
            }
            from.close();
        }
    };
    read_next(from_out, out);
    read_next(from_err, err);
    auto const take_read = [&](PipeEnd& from, KeptStream& into) {
        if (auto const got = from.finish()) {
            // A zero-byte read is a zero-byte write at the other end, not the end of the data.
            into.append(from.received(*got));
            read_next(from, into);
        } else {
            if (!is_end_of_data(from.error())) {
                into.discard();
            }
            from.close();
        }
    };

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    if (command.time_limit) {
        deadline =
            Clock::now() +
            std::chrono::duration_cast<Clock::duration>(std::min(
                *command.time_limit, std::chrono::nanoseconds(std::chrono::hours(24 * 365 * 100))));
    }
    bool timed_out = false;
    std::optional<Clock::time_point> give_up_reading;
    bool exited = false;
    auto const end_tree = [&] {
        ::TerminateJobObject(job.get(), ended_exit_code);
        if (!exited) {
            ::TerminateProcess(child.get(), ended_exit_code);
        }
    };

    while (from_out.open() || from_err.open() || !exited) {
        HANDLE waiting[4];
        DWORD count = 0;
        for (PipeEnd const* end : {&to_child, &from_out, &from_err}) {
            if (end->in_flight()) {
                waiting[count++] = end->event();
            }
        }
        if (!exited) {
            waiting[count++] = child.get();
        }
        DWORD wait_ms = INFINITE;
        auto const until = [&](Clock::time_point when) {
            auto const left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
            return static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, INFINITE - 1));
        };
        if (give_up_reading) {
            wait_ms = until(*give_up_reading);
        } else if (deadline) {
            wait_ms = until(*deadline);
        }
        if (count == 0 || ::WaitForMultipleObjects(count, waiting, FALSE, wait_ms) == WAIT_FAILED) {
            break;
        }
        if (to_child.completed()) {
            auto const put = to_child.finish();
            fed += put.value_or(0);
            // A child that closed its input without reading it all was within its rights.
            if (!put || fed >= feeding.size() || !to_child.start_write(feeding.substr(fed))) {
                to_child.close();
            }
        }
        if (from_out.completed()) {
            take_read(from_out, out);
        }
        if (from_err.completed()) {
            take_read(from_err, err);
        }
        if (!exited && ::WaitForSingleObject(child.get(), 0) == WAIT_OBJECT_0) {
            exited = true;
        }
        auto const now = Clock::now();
        if (deadline && !timed_out && now >= *deadline) {
            timed_out = true;
            end_tree();
            give_up_reading = now + after_ending;
        } else if (give_up_reading && now >= *give_up_reading) {
            // Something outside the child's job still holds its pipes.
            from_out.close();
            from_err.close();
            to_child.close();
            if (!exited) {
                end_tree();
                ::WaitForSingleObject(child.get(), INFINITE);
                exited = true;
            }
        }
    }
    if (!exited) {
        ::WaitForSingleObject(child.get(), INFINITE);
    }

    DWORD code = 0;
    ::GetExitCodeProcess(child.get(), &code);
    ChildOutput result;
    result.exit_code = code;
    result.timed_out = timed_out;
    result.out_left_out = out.left_out();
    result.err_left_out = err.left_out();
    result.err_found = err.found();
    result.out = out.take();
    result.err = err.take();
    return result;
}

void end_all_children() noexcept {
    try {
        auto& registry = child_jobs();
        std::lock_guard const guard(registry.lock);
        registry.ending = true;
        for (auto const& served : registry.children) {
            ::TerminateJobObject(served.job, ended_exit_code);
        }
        // A job's processes end after the call returns, and hold their files until then.
        auto const give_up = std::chrono::steady_clock::now() + ending_patience;
        for (auto const& served : registry.children) {
            while (still_running(served) && std::chrono::steady_clock::now() < give_up) {
                ::Sleep(10);
            }
        }
    } catch (...) {
        // Nothing more can be done for them.
    }
}

Result<std::uint64_t> start_detached(const ChildCommand& command) {
    if (auto refused = unpassable(command)) {
        return std::move(*refused);
    }
    auto application = program_file(command.program);
    if (!application) {
        return std::move(application).error();
    }
    // Inheritable copies of this process's standard handles, which it may not inherit itself.
    std::array<Handle, 3> copies;
    std::array<HANDLE, 3> standard{};
    DWORD const which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (std::size_t i = 0; i < 3; ++i) {
        HANDLE const own = ::GetStdHandle(which[i]);
        HANDLE copy = nullptr;
        if (own != nullptr && own != INVALID_HANDLE_VALUE &&
            ::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                              DUPLICATE_SAME_ACCESS)) {
            copies[i] = Handle(copy);
            standard[i] = copy;
        }
    }
    auto started = start_process(command, application.value(), standard, 0);
    if (!started) {
        return std::move(started).error();
    }
    return static_cast<std::uint64_t>(started.value().id);
}

std::uint64_t current_process_id() {
    return ::GetCurrentProcessId();
}

bool process_running(std::uint64_t id) {
    Handle const process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                       static_cast<DWORD>(id)));
    if (!process.valid()) {
        // One this process may not look at still exists; an unknown id does not.
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    }
    return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// --- The end of the process --------------------------------------------------------------------

namespace {

// What the first interruption or crash hands the watching thread: written once, by the one that
// claimed the end, before it sets `notice_ready`.
struct EndNotice {
    bool interrupted = false;
    DWORD code = 0; // the console event, or the crash's exception code or exit status
    std::uint64_t thread_id = 0;
    void* context = nullptr;
    const std::string* cause = nullptr; // for crash() and abort: a text that lives on
};

struct EndWatch {
    std::function<void(const ProcessEnd&)> handler;
    Handle notice_ready;
    Handle handled; // set when the handler of a crash has finished
    DWORD watcher = 0;
    EndNotice notice;
    std::string abort_cause = "SIGABRT (aborted)";
};

std::atomic<EndWatch*> end_watch{nullptr};
// Set by the first interruption or crash: any later one does not wait for the handler.
std::atomic<bool> end_claimed{false};
LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;

// How long a crashing thread waits for the handler before the process goes anyway.
constexpr DWORD handler_patience_ms = 30'000;
// What abort() ends a process with, and so crash() too.
constexpr UINT abort_exit_code = 3;
// Stack kept for the crash handler when a thread's stack overflows.
constexpr ULONG crash_stack_size = 64 * 1024;
// An exception thrown by C++ code on its way to a handler: libgcc raises it to find one.
constexpr DWORD gcc_exception_code = 0x20474343;

// The slot of each thread's crash context: system thread storage, which a crashing thread can
// read without allocating (the C++ kind is emulated here and may allocate).
DWORD crash_context_slot() {
    static DWORD const slot = ::TlsAlloc();
    return slot;
}

void keep_crash_stack() {
    if (end_watch.load() != nullptr) {
        ULONG size = crash_stack_size;
        ::SetThreadStackGuarantee(&size);
    }
}

[[noreturn]] void end_now(UINT code) {
    ::TerminateProcess(::GetCurrentProcess(), code);
    std::_Exit(static_cast<int>(code));
}

// On the crashing thread, which stays here until the handler has finished.
[[noreturn]] void end_by_crash(DWORD code, const std::string* cause) {
    EndWatch* const watch = end_watch.load();
    if (watch != nullptr && ::GetCurrentThreadId() != watch->watcher) {
        if (!end_claimed.exchange(true)) {
            watch->notice = EndNotice{false, code, ::GetCurrentThreadId(), crash_context(), cause};
            ::SetEvent(watch->notice_ready.get());
        }
        ::WaitForSingleObject(watch->handled.get(), handler_patience_ms);
    }
    end_now(code);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
    EXCEPTION_RECORD const& record = *info->ExceptionRecord;
    if ((record.ExceptionCode & 0x20FFFFFF) == gcc_exception_code &&
        (record.ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0) {
        // No handler was found for a C++ exception: back to libgcc, which calls terminate.
        return previous_filter != nullptr ? previous_filter(info) : EXCEPTION_CONTINUE_EXECUTION;
    }
    end_by_crash(record.ExceptionCode, nullptr);
}

void on_abort(int) {
    EndWatch* const watch = end_watch.load();
    end_by_crash(abort_exit_code, watch != nullptr ? &watch->abort_cause : nullptr);
}

BOOL WINAPI on_console_event(DWORD event) {
    EndWatch* const watch = end_watch.load();
    if (watch == nullptr) {
        return FALSE;
    }
    if (end_claimed.exchange(true)) {
        // A second interruption, or one while a crash is handled: no more waiting.
        end_now(STATUS_CONTROL_C_EXIT);
    }
    watch->notice = EndNotice{true, event, 0, nullptr, nullptr};
    ::SetEvent(watch->notice_ready.get());
    // After a console close, log-off or shutdown the system ends the process as soon as this
    // returns; the watching thread ends it itself once the handler has run.
    ::WaitForSingleObject(watch->handled.get(), handler_patience_ms);
    return TRUE;
}

std::string console_event_name(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        return "CTRL_C_EVENT";
    case CTRL_BREAK_EVENT:
        return "CTRL_BREAK_EVENT";
    case CTRL_CLOSE_EVENT:
        return "CTRL_CLOSE_EVENT";
    case CTRL_LOGOFF_EVENT:
        return "CTRL_LOGOFF_EVENT";
    case CTRL_SHUTDOWN_EVENT:
        return "CTRL_SHUTDOWN_EVENT";
    default:
        return "console event " + std::to_string(event);
    }
}

std::string hex_code(DWORD code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

std::string exception_cause(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "EXCEPTION_ACCESS_VIOLATION (invalid memory access)";
    case EXCEPTION_IN_PAGE_ERROR:
        return "EXCEPTION_IN_PAGE_ERROR (memory that could not be read in)";
    case EXCEPTION_STACK_OVERFLOW:
        return "EXCEPTION_STACK_OVERFLOW (stack overflow)";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return "EXCEPTION_DATATYPE_MISALIGNMENT (misaligned access)";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED (bounds exceeded)";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "EXCEPTION_ILLEGAL_INSTRUCTION (illegal instruction)";
    case EXCEPTION_PRIV_INSTRUCTION:
        return "EXCEPTION_PRIV_INSTRUCTION (privileged instruction)";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "EXCEPTION_INT_DIVIDE_BY_ZERO (integer division by zero)";
    case EXCEPTION_INT_OVERFLOW:
        return "EXCEPTION_INT_OVERFLOW (integer overflow)";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
        return "floating-point exception " + hex_code(code) + " (arithmetic error)";
    case EXCEPTION_BREAKPOINT:
        return "EXCEPTION_BREAKPOINT (breakpoint)";
    case 0xC0000409:
        return "STATUS_STACK_BUFFER_OVERRUN (fail-fast)";
    case 0xC0000374:
        return "STATUS_HEAP_CORRUPTION (heap corruption)";
    default:
        return "exception " + hex_code(code);
    }
}

DWORD WINAPI watch_main(void* raw) {
    auto& watch = *static_cast<EndWatch*>(raw);
    name_current_thread("end watch");
    ::WaitForSingleObject(watch.notice_ready.get(), INFINITE);
    EndNotice const notice = watch.notice;
    ProcessEnd end;
    end.interrupted = notice.interrupted;
    end.cause = notice.cause != nullptr ? *notice.cause
                : notice.interrupted    ? console_event_name(notice.code)
                                        : exception_cause(notice.code);
    end.thread_id = notice.thread_id;
    end.context = notice.context;
    try {
        watch.handler(end);
    } catch (...) {
        // The process ends all the same.
    }
    if (notice.interrupted) {
        end_now(STATUS_CONTROL_C_EXIT);
    }
    ::SetEvent(watch.handled.get());
    // The crashing thread ends the process now.
    for (;;) {
        ::Sleep(INFINITE);
    }
}

} // namespace

void watch_process_end(std::function<void(const ProcessEnd&)> handler) {
    static std::once_flag installed;
    std::call_once(installed, [&] {
        (void)crash_context_slot();
        auto* watch = new EndWatch; // lives as long as the process
        watch->handler = std::move(handler);
        watch->notice_ready = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        watch->handled = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!watch->notice_ready.valid() || !watch->handled.valid()) {
            return;
        }
        HANDLE const watcher = ::CreateThread(nullptr, 0, watch_main, watch, 0, &watch->watcher);
        if (watcher == nullptr) {
            return;
        }
        ::CloseHandle(watcher);
        end_watch.store(watch);
        keep_crash_stack();
        // A process started with Ctrl+C ignored keeps ignoring it: the handler is added, and
        // the ignoring, which the system applies first, stays.
        ::SetConsoleCtrlHandler(on_console_event, TRUE);
        previous_filter = ::SetUnhandledExceptionFilter(on_unhandled_exception);
        std::signal(SIGABRT, on_abort);
    });
}

void set_crash_context(void* context) noexcept {
    DWORD const slot = crash_context_slot();
    if (slot != TLS_OUT_OF_INDEXES) {
        ::TlsSetValue(slot, context);
    }
}

void* crash_context() noexcept {
    DWORD const slot = crash_context_slot();
    return slot != TLS_OUT_OF_INDEXES ? ::TlsGetValue(slot) : nullptr;
}

void crash(std::string cause) {
    // With the status abort() gives.
    end_by_crash(abort_exit_code, new std::string(std::move(cause)));
}

} // namespace verdict::platform
