// The platform layer on POSIX systems (Linux).

#include "platform.hpp"

#include "faults.hpp"

#include "../text.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace verdict::platform {

namespace {

IoErrorKind kind_of(int code) {
    switch (code) {
    case ENOENT:
        return IoErrorKind::NotFound;
    case EACCES:
    case EPERM:
        return IoErrorKind::PermissionDenied;
    case EEXIST:
        return IoErrorKind::AlreadyExists;
    case EADDRINUSE:
        return IoErrorKind::AddrInUse;
    case EAGAIN:
        return IoErrorKind::WouldBlock;
    case EPIPE:
        return IoErrorKind::BrokenPipe;
    case EINVAL:
    case ENAMETOOLONG:
        return IoErrorKind::InvalidInput;
    case EINTR:
        return IoErrorKind::Interrupted;
    case ENOTDIR:
        return IoErrorKind::NotADirectory;
    case EISDIR:
        return IoErrorKind::IsADirectory;
    case ENOTEMPTY:
        return IoErrorKind::DirectoryNotEmpty;
    case EROFS:
        return IoErrorKind::ReadOnlyFilesystem;
    case ENOSPC:
    case EDQUOT:
        return IoErrorKind::StorageFull;
    case EFBIG:
        return IoErrorKind::FileTooLarge;
    case ENOMEM:
        return IoErrorKind::OutOfMemory;
    case ENOSYS:
    case ENOTSUP:
        return IoErrorKind::Unsupported;
    default:
        return IoErrorKind::Other;
    }
}

IoError os_error(int code) {
    return IoError{kind_of(code), code, std::system_category().message(code)};
}

IoError last_error() {
    return os_error(errno);
}

// Writes every byte, however many calls the system takes for it.
Result<void> write_fully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t const put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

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
    void close() noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    // Close-on-exec, so that a child started by another thread never holds our ends open.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return last_error();
    }
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void drain(int fd, std::string& into) {
    char buffer[1 << 16];
    for (;;) {
        ssize_t const got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            return;
        } else if (errno != EINTR) {
            into.clear();
            return;
        }
    }
}

void feed(int fd, std::string_view bytes) {
    // A child that exits without reading makes the write fail with EPIPE. The signal that comes
    // with it is blocked on this thread, so it stays pending here and vanishes when the thread
    // ends, whatever the process does with SIGPIPE.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    while (!bytes.empty()) {
        ssize_t const put = ::write(fd, bytes.data(), bytes.size());
        if (put > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(put));
        } else if (put < 0 && errno != EINTR) {
            return;
        }
    }
}

std::vector<std::string> child_environment(const ChildCommand& command) {
    auto const overridden = [&](std::string_view entry) {
        std::string_view const name = entry.substr(0, entry.find('='));
        for (auto const& [key, value] : command.environment) {
            if (key == name) {
                return true;
            }
        }
        return false;
    };
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!overridden(*entry)) {
            entries.emplace_back(*entry);
        }
    }
    for (std::size_t i = 0; i < command.environment.size(); ++i) {
        auto const& [key, value] = command.environment[i];
        bool superseded = false;
        for (std::size_t later = i + 1; later < command.environment.size(); ++later) {
            superseded = superseded || command.environment[later].first == key;
        }
        if (!superseded) {
            entries.push_back(key + "=" + value);
        }
    }
    return entries;
}

std::uint32_t exit_code_of(int status) {
    if (WIFEXITED(status)) {
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    }
    return 255u;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

const std::string_view executable_suffix = "";

NativeString native_from_utf8(std::string_view text) {
    return NativeString(text);
}
std::string utf8_from_native(const NativeString& text) {
    return lossy_utf8(text);
}
bool native_is_text(const NativeString& text) {
    return is_valid_utf8(text);
}

void prepare_process() {
    // Writing to a closed standard output must be an error the runner reports, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
}

std::vector<NativeString> command_line(int argc, char** argv) {
    std::vector<NativeString> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return arguments;
}

unsigned available_processors() {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    }
    long const online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 0;
}

std::string backtrace_text() {
    void* frames[128];
    int const count = ::backtrace(frames, 128);
    std::unique_ptr<char*, void (*)(void*)> const names(::backtrace_symbols(frames, count),
                                                        std::free);
    if (!names) {
        return {};
    }
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "  ";
        text += std::to_string(i);
        text += ": ";
        text += names.get()[i];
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
    int const fd = stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO;
    return write_fully(fd, bytes);
}

bool is_terminal(StdStream stream) {
    return ::isatty(stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return last_error();
    }
    return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) {
            ::close(static_cast<int>(handle_));
        }
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

Result<void> OutputFile::write(std::string_view bytes) {
    if (auto fault = faults::check(faults::Point::FileWrite)) {
        return *fault;
    }
    return write_fully(static_cast<int>(handle_), bytes);
}

std::optional<NativeString> env_native(std::string_view name) {
    std::string const key(name);
    char const* value = std::getenv(key.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return NativeString(value);
}

EnvText env_text(std::string_view name) {
    auto const value = env_native(name);
    if (!value) {
        return {};
    }
    if (!is_valid_utf8(*value)) {
        return {EnvText::State::NotText, {}};
    }
    return {EnvText::State::Text, *value};
}

std::vector<std::string> env_names() {
    std::vector<std::string> names;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view const text(*entry);
        names.push_back(lossy_utf8(text.substr(0, text.find('='))));
    }
    return names;
}

void set_env_var(std::string_view name, const NativeString& value) {
    ::setenv(std::string(name).c_str(), value.c_str(), 1);
}

void unset_env_var(std::string_view name) {
    ::unsetenv(std::string(name).c_str());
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

std::optional<std::filesystem::path> current_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    return path;
}

std::uint64_t os_random_u64() {
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t filled = 0;
    while (filled < sizeof value) {
        ssize_t const got = ::getrandom(bytes + filled, sizeof value - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            break;
        }
    }
    return value;
}

std::uint64_t current_thread_id() {
    return static_cast<std::uint64_t>(::gettid());
}

std::chrono::nanoseconds thread_cpu_time() {
    timespec used{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

void name_current_thread(std::string_view name) {
    // Linux keeps 15 bytes; cut before a character that would not fit whole.
    std::size_t length = std::min<std::size_t>(name.size(), 15);
    while (length > 0 && length < name.size() &&
           (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
        --length;
    }
    ::pthread_setname_np(::pthread_self(), std::string(name.substr(0, length)).c_str());
}

struct Thread::State {
    pthread_t id;
};

namespace {

struct ThreadStart {
    std::function<void()> body;
    std::string name;
};

void* thread_main(void* raw) {
    std::unique_ptr<ThreadStart> const start(static_cast<ThreadStart*>(raw));
    name_current_thread(start->name);
    start->body();
    return nullptr;
}

} // namespace

Thread::Thread(std::unique_ptr<State> state) : state_(std::move(state)) {}
Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        if (state_) {
            ::pthread_detach(state_->id);
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

Thread::~Thread() {
    if (state_) {
        ::pthread_detach(state_->id);
    }
}

void Thread::join() {
    if (state_) {
        ::pthread_join(state_->id, nullptr);
        state_.reset();
    }
}

Result<Thread> Thread::start(std::function<void()> body, std::size_t stack_size,
                             std::string_view name) {
    if (auto fault = faults::check(faults::Point::ThreadStart)) {
        return *fault;
    }
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    if (stack_size != 0) {
        // The system rounds up to its page size and will not go below its minimum.
        ::pthread_attr_setstacksize(&attributes,
                                    std::max<std::size_t>(stack_size, PTHREAD_STACK_MIN));
    }
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(body), std::string(name)});
    pthread_t id;
    int const refused = ::pthread_create(&id, &attributes, thread_main, start.get());
    ::pthread_attr_destroy(&attributes);
    if (refused != 0) {
        return os_error(refused);
    }
    start.release(); // the new thread owns it now
    return Thread(std::make_unique<State>(State{id}));
}

Result<ChildOutput> run_child(const ChildCommand& command) {
    if (auto fault = faults::check(faults::Point::ChildStart)) {
        return *fault;
    }
    auto input = make_pipe();
    if (!input) {
        return std::move(input).error();
    }
    auto output = make_pipe();
    if (!output) {
        return std::move(output).error();
    }
    auto errors = make_pipe();
    if (!errors) {
        return std::move(errors).error();
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.value().read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.value().write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors.value().write.get(), STDERR_FILENO);

    // The child starts with default signal handling and nothing blocked, whatever this thread
    // and process do with signals.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t nothing;
    sigemptyset(&nothing);
    posix_spawnattr_setsigmask(&attributes, &nothing);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argument_texts;
    argument_texts.push_back(command.program);
    argument_texts.insert(argument_texts.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv;
    for (auto& text : argument_texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = child_environment(command);
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    pid_t pid = 0;
    int const started = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attributes,
                                       argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (started != 0) {
        return os_error(started);
    }
    input.value().read.close();
    output.value().write.close();
    errors.value().write.close();

    ChildOutput result;
    Fd to_child = std::move(input.value().write);
    Fd from_out = std::move(output.value().read);
    Fd from_err = std::move(errors.value().read);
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
        ::kill(pid, SIGKILL);
        for (std::thread* helper : {&writer, &out_reader, &err_reader}) {
            if (helper->joinable()) {
                helper->join();
            }
        }
        wait_for(pid);
        return os_error(refused.code().value());
    }
    if (writer.joinable()) {
        writer.join();
    }
    to_child.close();
    int const status = wait_for(pid);
    out_reader.join();
    err_reader.join();
    result.exit_code = exit_code_of(status);
    return result;
}

} // namespace verdict::platform

// The terminal-capability database, from ncurses. Its header defines a macro for every capability
// name, so it comes last, after all other code of this file.
#include <curses.h>
#include <term.h>

namespace verdict::platform {

namespace {

// The sequences of the description TERM names; the database is read once per process.
struct TerminalSequences {
    bool found = false;
    std::string foreground[8];
    std::string reset;
};

const TerminalSequences& terminal_sequences() {
    static TerminalSequences const sequences = [] {
        TerminalSequences loaded;
        char const* term = std::getenv("TERM");
        int status = 0;
        if (term == nullptr || ::setupterm(term, STDOUT_FILENO, &status) != OK) {
            return loaded;
        }
        auto const capability = [](const char* name) -> const char* {
            char* value = ::tigetstr(name);
            return value == nullptr || value == reinterpret_cast<char*>(-1) ? nullptr : value;
        };
        char const* setaf = capability("setaf");
        char const* reset = capability("sgr0");
        if (reset == nullptr) {
            reset = capability("op");
        }
        if (setaf != nullptr && reset != nullptr) {
            for (int colour = 0; colour < 8; ++colour) {
                char const* sequence = ::tiparm(setaf, colour);
                loaded.foreground[colour] = sequence != nullptr ? sequence : "";
            }
            loaded.reset = reset;
            loaded.found = true;
        }
        ::del_curterm(cur_term);
        return loaded;
    }();
    return sequences;
}

class TerminfoTerminal final : public ColourTerminal {
public:
    explicit TerminfoTerminal(const TerminalSequences& sequences) : sequences_(sequences) {}
    Result<void> write_coloured(std::string_view text, Colour colour) override {
        std::string piece = sequences_.foreground[static_cast<int>(colour)];
        piece += text;
        piece += sequences_.reset;
        return write_all(StdStream::Out, piece);
    }

private:
    const TerminalSequences& sequences_;
};

} // namespace

std::unique_ptr<ColourTerminal> open_colour_terminal() {
    auto const& sequences = terminal_sequences();
    if (!sequences.found) {
        return nullptr;
    }
    return std::make_unique<TerminfoTerminal>(sequences);
}

} // namespace verdict::platform
