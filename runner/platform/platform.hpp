#pragma once

// The operating system as the rest of the runner and its suites see it. One source file per
// system implements this header; nothing else includes an OS header.

#include "runner/platform/kept_stream.hpp"
#include "verdict/io_error.hpp"
#include "verdict/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace verdict::platform {

// The system's own string form of paths, arguments and environment values: bytes on POSIX,
// UTF-16 on Windows.
using NativeString = std::filesystem::path::string_type;

// Valid UTF-8 converts without loss.
NativeString native_from_utf8(std::string_view text);
// Invalid sequences (bytes on POSIX, unpaired surrogates on Windows) become U+FFFD.
std::string utf8_from_native(const NativeString& text);
// Whether the native text converts to UTF-8 without loss.
bool native_is_text(const NativeString& text);

inline constexpr char path_separator = std::filesystem::path::preferred_separator;
// The suffix of executable files: "" on POSIX, ".exe" on Windows.
extern const std::string_view executable_suffix;

// Called once at process start: standard streams in binary mode, broken pipes as write errors.
void prepare_process();

// The command line as the system gave it, the program's name first. On Windows it comes from the
// wide command line, whatever `argv` holds.
std::vector<NativeString> command_line(int argc, char** argv);

// The machine's name on the network, or "" when the system does not tell.
std::string host_name();

// The number of processors this process may run on, or 0 when the system does not tell.
unsigned available_processors();

// A readable backtrace of the calling thread, one frame a line, or "" when the system gives none.
std::string backtrace_text();

// The error with the file it concerns named in its description.
IoError with_path(IoError error, const std::filesystem::path& path);

// --- Standard streams and files ----------------------------------------------------------------

enum class StdStream { Out, Err };

// Hands all the bytes to the system at once (no buffering here), so that a report piece leaves
// whole and in order with everything else written this way.
Result<void> write_all(StdStream stream, std::string_view bytes);

// Whether the stream is an interactive terminal or console (not a file or a pipe).
bool is_terminal(StdStream stream);

// A file created, or truncated when it exists, for writing.
class OutputFile {
public:
    static Result<OutputFile> create(const std::filesystem::path& path);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    ~OutputFile();
    Result<void> write(std::string_view bytes);

private:
    explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

// The four colours the reports use, by their numbers in the common eight-colour set.
enum class Colour { Red = 1, Green = 2, Yellow = 3, Cyan = 6 };

// Standard output as a terminal that can switch its foreground colour.
class ColourTerminal {
public:
    virtual ~ColourTerminal() = default;
    // Writes the text in the colour, then switches back to the terminal's own colours; what was
    // written before through write_all leaves first.
    virtual Result<void> write_coloured(std::string_view text, Colour colour) = 0;
};
// Null when no terminal can be opened: on POSIX when TERM names no description with the
// set-foreground and reset capabilities, on Windows when standard output is not a console.
std::unique_ptr<ColourTerminal> open_colour_terminal();

// --- Environment -------------------------------------------------------------------------------

// The variable's value whatever it holds, or nothing when it is absent.
std::optional<NativeString> env_native(std::string_view name);

// A setting counts as set when the variable exists and its value is valid text.
struct EnvText {
    enum class State { Absent, NotText, Text };
    State state = State::Absent;
    std::string value; // the text when State::Text
    bool is_set() const noexcept { return state == State::Text; }
};
EnvText env_text(std::string_view name);

// The names of all variables, in the order the environment lists them (lossy UTF-8).
std::vector<std::string> env_names();

// For tests and tools: the runner and its suites never change their own environment.
void set_env_var(std::string_view name, const NativeString& value);
void unset_env_var(std::string_view name);

// --- File system -------------------------------------------------------------------------------

// The system's temporary directory, made absolute against the working directory.
std::filesystem::path temp_directory();
// Creates one directory; parents must exist. `owner_only` keeps other users out.
Result<void> create_directory(const std::filesystem::path& path, bool owner_only);
// Creates a directory and any missing parents; an existing directory is no error.
Result<void> ensure_directories(const std::filesystem::path& path);
// Creates or truncates the file and writes all the bytes.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);
// The running program's own file, when the system tells it.
std::optional<std::filesystem::path> current_executable();

// --- Randomness and threads --------------------------------------------------------------------

// 64 bits from the operating system's random source.
std::uint64_t os_random_u64();
// The operating system's id of the calling thread.
std::uint64_t current_thread_id();
// The processor time the calling thread has used.
std::chrono::nanoseconds thread_cpu_time();

// Gives the calling thread a name the system's tools show; the system may shorten it.
void name_current_thread(std::string_view name);

// A thread with a chosen stack size. Dropping a thread that was not joined leaves it running.
class Thread {
public:
    // Starts `body` on a new thread with `stack_size` bytes of stack (0 for the system's default)
    // and the given name. A refusal because of the system's thread limit has kind WouldBlock.
    static Result<Thread> start(std::function<void()> body, std::size_t stack_size,
                                std::string_view name);
    Thread() = default;
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    ~Thread();
    bool joinable() const noexcept { return state_ != nullptr; }
    void join();

private:
    struct State;
    explicit Thread(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// --- Directories of our own --------------------------------------------------------------------

// A directory this process made for itself and holds open: what it makes inside goes through that
// handle, so no link or rename by someone else can send it elsewhere.
class OwnedDirectory {
public:
    // Makes `name` in `base`, open to its owner only, and opens it without following a link.
    // AlreadyExists when the name is taken. `base` must not be writable by other users unless
    // only an entry's owner may remove or rename it there (the sticky bit).
    static Result<OwnedDirectory> create(const std::filesystem::path& base,
                                         const NativeString& name);
    OwnedDirectory(OwnedDirectory&& other) noexcept;
    OwnedDirectory& operator=(OwnedDirectory&&) = delete;
    // Closes the handle; removes nothing.
    ~OwnedDirectory();

    const std::filesystem::path& path() const noexcept { return path_; }

    // By a path relative to the directory, with no ".." and no link on the way.
    Result<void> make_directories(const std::filesystem::path& relative);
    // Creates or truncates the file and writes all the bytes; a link in its place is refused.
    Result<void> write_file(const std::filesystem::path& relative, std::string_view bytes);
    // Removes everything inside and then the directory. Entries inside are given the rights
    // removal needs first; links are removed, never followed. Errors are ignored.
    void remove() noexcept;

private:
    OwnedDirectory(std::filesystem::path path, std::intptr_t handle)
        : path_(std::move(path)), handle_(handle) {}
    std::filesystem::path path_;
    std::intptr_t handle_;
};

// --- Child processes ---------------------------------------------------------------------------

struct ChildCommand {
    NativeString program;                // a path, or a name looked up on PATH
    std::vector<NativeString> arguments; // after the program's own name
    // Set on top of the inherited environment, in order; a later one wins.
    std::vector<std::pair<NativeString, NativeString>> environment;
    std::optional<std::string> input; // written to standard input, which is then closed
    // Past this, the child and every process it started are ended; none: no limit.
    std::optional<std::chrono::nanoseconds> time_limit;
    // The most bytes kept of each output stream; past it, its first and last halves.
    std::uint64_t output_limit = UINT64_MAX;
    // Texts looked for in the whole of standard error, the bytes not kept included.
    std::vector<std::string> watched_in_err;
};

struct ChildOutput {
    std::uint32_t exit_code = 0; // on POSIX, 128 + the signal number for a child killed by one
    std::string out;
    std::string err;
    LeftOut out_left_out; // what the output limit dropped from each stream
    LeftOut err_left_out;
    std::vector<bool> err_found; // for each of watched_in_err
    bool timed_out = false;      // it was ended at its time limit
};

// Starts the program with all three standard streams on pipes, writes the input while draining
// both outputs, and waits for the exit (and for the outputs' ends) within the time limit. Each
// child runs in a process group (POSIX) or job (Windows) of its own, so that all it started can
// be ended with it. An error means it never started.
Result<ChildOutput> run_child(const ChildCommand& command);

// Ends every child that run_child is serving, with everything it started, and refuses to start
// any more: for a process that must end while cases still run.
void end_all_children() noexcept;

// For tools and tests: starts a program that shares this process's standard streams and is not
// waited for; its process id.
Result<std::uint64_t> start_detached(const ChildCommand& command);
std::uint64_t current_process_id();
// Whether a process of that id still runs (one that has ended but was not collected counts as
// ended).
bool process_running(std::uint64_t id);

// --- The end of the process --------------------------------------------------------------------

struct ProcessEnd {
    bool interrupted = false; // by the user or the system (SIGINT, SIGTERM, SIGHUP; Ctrl+C, ...)
    std::string cause;        // "SIGINT", "SIGSEGV (invalid memory access)", "terminate called"
    // For a crash: the crashing thread and what it had set with set_crash_context.
    std::uint64_t thread_id = 0;
    void* context = nullptr;
};

// Installs, once per process, the handlers of interruptions and crashes. `handler` then runs on a
// thread of its own, in ordinary context, before the process ends: after an interruption as the
// interruption asks (by the same signal on POSIX, with the console-interrupt code on Windows),
// after a crash with the crash's status. A second interruption ends the process at once.
void watch_process_end(std::function<void(const ProcessEnd&)> handler);
// What a crash on the calling thread hands the handler.
void set_crash_context(void* context) noexcept;
void* crash_context() noexcept;
// Ends the process as a crash with that cause, through the handler when one is installed: for a
// terminate handler.
[[noreturn]] void crash(std::string cause);

} // namespace verdict::platform
