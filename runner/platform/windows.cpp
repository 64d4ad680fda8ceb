// The platform layer on Windows (built with mingw-w64, and run natively or under wine).

#include "platform.hpp"

#include "faults.hpp"

#include "../text.hpp"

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

#include <cxxabi.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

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

// --- Handles and pipes -------------------------------------------------------------------------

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

struct Pipe {
    Handle read;
    Handle write;
};

// A pipe whose ends this process keeps to itself, except the child's end, which may be inherited
// (and is, only by a child that lists it).
Result<Pipe> make_pipe(bool child_reads) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, nullptr, 1 << 16)) {
        return last_error();
    }
    Pipe pipe{Handle(read), Handle(write)};
    HANDLE const child_end = child_reads ? read : write;
    if (!::SetHandleInformation(child_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return last_error();
    }
    return pipe;
}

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

void drain(HANDLE handle, std::string& into) {
    char buffer[1 << 16];
    for (;;) {
        DWORD got = 0;
        if (::ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) {
            // A zero-byte read is a zero-byte write at the other end, not the end of the data.
            into.append(buffer, got);
        } else if (::GetLastError() == ERROR_BROKEN_PIPE) {
            return; // every writer has gone: the end of the data
        } else {
            into.clear();
            return;
        }
    }
}

void feed(HANDLE handle, std::string_view bytes) {
    // A child that exits without reading breaks the pipe; what it did not read is dropped.
    (void)write_handle(handle, bytes);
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

IoError helper_refused(const std::system_error& refused) {
    bool const limit = refused.code() == std::errc::resource_unavailable_try_again;
    return custom_error(limit ? IoErrorKind::WouldBlock : IoErrorKind::Other,
                        "cannot start a thread to serve the child: " + refused.code().message());
}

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

DWORD WINAPI thread_entry(void* raw) {
    std::unique_ptr<ThreadStart> const start(static_cast<ThreadStart*>(raw));
    if (!start->name.empty()) {
        name_current_thread(start->name);
    }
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

Result<ChildOutput> run_child(const ChildCommand& command) {
    if (auto fault = faults::check(faults::Point::ChildStart)) {
        return *fault;
    }
    if (auto refused = unpassable(command)) {
        return std::move(*refused);
    }
    auto application = program_file(command.program);
    if (!application) {
        return std::move(application).error();
    }
    auto input = make_pipe(true);
    if (!input) {
        return std::move(input).error();
    }
    auto output = make_pipe(false);
    if (!output) {
        return std::move(output).error();
    }
    auto errors = make_pipe(false);
    if (!errors) {
        return std::move(errors).error();
    }

    // Only these three handles go to the child, so that it never holds the pipes of a child that
    // another thread is starting at the same time (whose reader would then never see the end).
    HANDLE inherited[] = {input.value().read.get(), output.value().write.get(),
                          errors.value().write.get()};
    auto attributes = AttributeList::with_handles(inherited, 3);
    if (!attributes) {
        return std::move(attributes).error();
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inherited[0];
    startup.StartupInfo.hStdOutput = inherited[1];
    startup.StartupInfo.hStdError = inherited[2];
    startup.lpAttributeList = attributes.value().get();

    std::wstring line = L"\"" + command.program + L"\"";
    for (auto const& argument : command.arguments) {
        line.push_back(L' ');
        append_argument(line, argument);
    }
    std::wstring environment = child_environment(command);

    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(application.value().c_str(), line.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                          environment.data(), nullptr, &startup.StartupInfo, &process)) {
        return last_error();
    }
    Handle const child(process.hProcess);
    ::CloseHandle(process.hThread);
    input.value().read.close();
    output.value().write.close();
    errors.value().write.close();

    ChildOutput result;
    Handle to_child = std::move(input.value().write);
    Handle const from_out = std::move(output.value().read);
    Handle const from_err = std::move(errors.value().read);
    std::thread writer;
    std::thread out_reader;
    std::thread err_reader;
    try {
        if (command.input) {
            writer = std::thread([&] { feed(to_child.get(), *command.input); });
        }
        out_reader = std::thread([&] { drain(from_out.get(), result.out); });
        err_reader = std::thread([&] { drain(from_err.get(), result.err); });
    } catch (const std::system_error& refused) {
        // Without all its helpers the child cannot be served: stop it, so that the helpers that
        // did start see their pipes close, and collect it.
        ::TerminateProcess(child.get(), 1);
        for (std::thread* helper : {&writer, &out_reader, &err_reader}) {
            if (helper->joinable()) {
                helper->join();
            }
        }
        ::WaitForSingleObject(child.get(), INFINITE);
        return helper_refused(refused);
    }
    if (writer.joinable()) {
        writer.join();
    }
    to_child.close();
    ::WaitForSingleObject(child.get(), INFINITE);
    out_reader.join();
    err_reader.join();
    DWORD code = 0;
    ::GetExitCodeProcess(child.get(), &code);
    result.exit_code = code;
    return result;
}

} // namespace verdict::platform
