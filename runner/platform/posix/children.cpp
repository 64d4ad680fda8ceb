// Child processes on POSIX systems (Linux): each spawned leading a process group of its own,
// served through non-blocking pipes and, where the kernel offers one, a descriptor of the process.

#include "runner/platform/children.hpp"

#include "runner/platform/child_registry.hpp"
#include "runner/platform/for_tests.hpp"
#include "runner/platform/posix/process_tree.hpp"
#include "runner/platform/posix/support.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace verdict::platform {

namespace {

// Where a child finds its channel: the first descriptor after the standard streams.
constexpr int channel_in_child = 3;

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

// "<this process's id>." and a number no other child of this process has, after the mark this
// process was started with and a '/' once it joined its parent's tree.
std::string new_tree_mark() {
    static std::atomic<std::uint64_t> made{0};
    return tree_mark_prefix() + std::to_string(++made);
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

struct ArgumentVectors {
    std::vector<std::string> texts;
    std::vector<char*> argv;
    std::vector<std::string> environment;
    std::vector<char*> envp;
};

void fill_vectors(const ChildCommand& command, ArgumentVectors& vectors,
                  std::string_view tree_mark = {}) {
    vectors.texts.push_back(command.program);
    vectors.texts.insert(vectors.texts.end(), command.arguments.begin(), command.arguments.end());
    for (auto& text : vectors.texts) {
        vectors.argv.push_back(text.data());
    }
    vectors.argv.push_back(nullptr);
    vectors.environment = child_environment(command);
    if (!tree_mark.empty()) {
        std::erase_if(vectors.environment, [](std::string_view entry) {
            return entry.substr(0, entry.find('=')) == tree_mark_variable;
        });
        vectors.environment.push_back(std::string(tree_mark_variable) + "=" +
                                      std::string(tree_mark));
    }
    for (auto& entry : vectors.environment) {
        vectors.envp.push_back(entry.data());
    }
    vectors.envp.push_back(nullptr);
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

// While it lives, end_all_children can reach the group.
class GroupRegistration {
public:
    explicit GroupRegistration(pid_t group) : group_(group) {
        if (!child_registry::add({group, group})) {
            // The process began to end while this child started: it goes with the others.
            ::kill(-group, SIGKILL);
        }
    }
    GroupRegistration(const GroupRegistration&) = delete;
    GroupRegistration& operator=(const GroupRegistration&) = delete;
    ~GroupRegistration() { child_registry::remove(group_); }

private:
    pid_t group_;
};

// Starts the program with the actions and attributes given, which it then releases; its process
// id.
Result<pid_t> spawn(const ChildCommand& command, ArgumentVectors& vectors,
                    posix_spawn_file_actions_t& actions, posix_spawnattr_t& attributes) {
    pid_t pid = 0;
    int const started = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attributes,
                                       vectors.argv.data(), vectors.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (started != 0) {
        return os_error(started);
    }
    return pid;
}

// Starts the program on the given standard streams, leading a process group of its own, so that
// it can be ended with everything it starts; its process id.
Result<pid_t> spawn_in_group(const ChildCommand& command, std::string_view tree_mark,
                             const Fd& input, const Fd& output, const Fd& errors) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors.get(), STDERR_FILENO);
    if (command.channel) {
        // Last, over whatever the descriptor held before; the channel's own is above it.
        posix_spawn_file_actions_adddup2(&actions, static_cast<int>(command.channel->theirs.get()),
                                         channel_in_child);
    }

    // The child starts with default signal handling and nothing blocked, whatever this thread
    // and process do with signals.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int const signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t nothing;
    sigemptyset(&nothing);
    posix_spawnattr_setsigmask(&attributes, &nothing);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETPGROUP);

    ArgumentVectors vectors;
    fill_vectors(command, vectors, tree_mark);

    return spawn(command, vectors, actions, attributes);
}

int open_process_handle(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

void set_nonblocking(int fd) {
    int const flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// A write to a pipe whose reader has gone raises SIGPIPE at the writing thread. It is held
// blocked while a child is served, and one that came is taken away before the mask goes back, so
// it reaches no handler whatever the process does with SIGPIPE.
class PipeSignalHeld {
public:
    PipeSignalHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~PipeSignalHeld() {
        sigset_t pending;
        sigemptyset(&pending);
        if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 &&
            sigismember(&previous_, SIGPIPE) == 0) {
            timespec const now{0, 0};
            while (::sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

private:
    sigset_t pipe_;
    sigset_t previous_;
};

// Takes part of the input to the child without waiting; false once the input is done with.
bool feed_some(int fd, std::string_view input, std::size_t& written) {
    while (written < input.size()) {
        ssize_t const put = ::write(fd, input.data() + written, input.size() - written);
        if (put > 0) {
            written += static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else if (put < 0 && errno == EAGAIN) {
            return true;
        } else {
            // The child closed its input (or exited) without reading it all: that is its right.
            return false;
        }
    }
    return false;
}

// Reads what is there; false at the end of the stream or after a read error.
bool drain_some(int fd, KeptStream& into, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t const got = ::read(fd, buffer, size);
        if (got > 0) {
            into.append(std::string_view(buffer, static_cast<std::size_t>(got)));
            if (static_cast<std::size_t>(got) < size) {
                return true;
            }
        } else if (got == 0) {
            return false;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN) {
            return true;
        } else {
            into.discard();
            return false;
        }
    }
}

} // namespace

struct ServedChild::State {
    // Our ends of the pipes; the child's ends are closed here, once it holds them.
    State(pid_t child, std::string mark, Pipe& input, Pipe& output, Pipe& errors,
          ChildChannel* channel, std::string_view input_bytes, bool merged_err)
        : pid(child), tree_mark(std::move(mark)), registration(child), feeding(input_bytes) {
        input.read.close();
        output.write.close();
        errors.write.close();
        to_child = std::move(input.write);
        from_out = std::move(output.read);
        from_err = std::move(errors.read);
        if (channel != nullptr) {
            channel->theirs.close();
            from_channel = Fd(static_cast<int>(channel->ours.release()));
            set_nonblocking(from_channel.get());
        }
        if (merged_err) {
            // Nothing writes to it: standard error went to the output's pipe.
            from_err.close();
        }
        exit_handle = Fd(open_process_handle(pid));
        if (feeding.empty()) {
            // Nothing to send: the child sees its input end at once.
            to_child.close();
        } else {
            set_nonblocking(to_child.get());
        }
        set_nonblocking(from_out.get());
        set_nonblocking(from_err.get());
    }

    // Sees the exit, if there is one (WNOHANG) or once there is (0), and then collects it.
    void wait_for_exit(int options) {
        for (;;) {
            siginfo_t info{};
            int const waited =
                ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | options);
            if (waited == 0 && info.si_pid == pid) {
                collect_exit();
                return;
            }
            if (waited < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
    }

    // The child has exited but is not collected yet, so no other process can take its group's
    // number: what is left in the group is ended first. Then what left the group goes too.
    void collect_exit() {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        exited = true;
        end_leftovers(pid, tree_mark);
    }

    pid_t pid;
    std::string tree_mark;
    GroupRegistration registration;
    Fd to_child;
    Fd from_out;
    Fd from_err;
    Fd from_channel;
    Fd exit_handle; // readable once the child has exited, where the kernel offers one
    PipeSignalHeld pipe_signal;
    std::string_view feeding;
    std::size_t fed = 0;
    std::vector<char> buffer = std::vector<char>(1 << 16);
    bool exited = false;
    int status = 0;
};

ServedChild::ServedChild(std::unique_ptr<State> state) : state_(std::move(state)) {}
ServedChild::ServedChild(ServedChild&& other) noexcept = default;
ServedChild::~ServedChild() = default;

Result<ServedChild> ServedChild::start(const ChildCommand& command, ChildStreams&) {
    if (child_registry::ending()) {
        return child_registry::process_ending();
    }
    adopt_orphans();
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
    std::string mark = new_tree_mark();
    auto pid = spawn_in_group(command, mark, input.value().read, output.value().write,
                              command.err_into_out ? output.value().write : errors.value().write);
    if (!pid) {
        return std::move(pid).error();
    }
    return ServedChild(std::make_unique<State>(
        pid.value(), std::move(mark), input.value(), output.value(), errors.value(),
        command.channel.get(),
        command.input ? std::string_view(*command.input) : std::string_view(),
        command.err_into_out));
}

bool ServedChild::busy() const noexcept {
    return state_->from_out.get() >= 0 || state_->from_err.get() >= 0 ||
           state_->from_channel.get() >= 0 || !state_->exited;
}

bool ServedChild::exited() const noexcept {
    return state_->exited;
}

ServeTurn ServedChild::serve(ChildStreams& streams, std::optional<std::chrono::milliseconds> wait) {
    State& child = *state_;
    pollfd waiting[5];
    nfds_t count = 0;
    auto const watch = [&](int fd, short events) {
        if (fd >= 0) {
            waiting[count++] = pollfd{fd, events, 0};
        }
    };
    watch(child.to_child.get(), POLLOUT);
    watch(child.from_out.get(), POLLIN);
    watch(child.from_err.get(), POLLIN);
    watch(child.from_channel.get(), POLLIN);
    watch(child.exited ? -1 : child.exit_handle.get(), POLLIN);

    int wait_ms = wait ? static_cast<int>(std::min<std::int64_t>(wait->count(), INT_MAX)) : -1;
    if (!child.exited && child.exit_handle.get() < 0 && child.from_out.get() < 0 &&
        child.from_err.get() < 0 && child.from_channel.get() < 0) {
        // No handle tells of the exit: wait for it outright, or look again in a while.
        if (wait_ms < 0) {
            child.wait_for_exit(0);
            return ServeTurn::Again;
        }
        child.wait_for_exit(WNOHANG);
        if (child.exited) {
            return ServeTurn::Again;
        }
        wait_ms = std::min(wait_ms, 10);
    }
    int const ready = ::poll(count == 0 ? nullptr : waiting, count, wait_ms);
    if (ready < 0 && errno != EINTR && errno != EAGAIN) {
        return ServeTurn::Failed;
    }
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
        if (waiting[i].revents == 0) {
            continue;
        }
        int const fd = waiting[i].fd;
        if (fd == child.to_child.get()) {
            if (!feed_some(fd, child.feeding, child.fed)) {
                child.to_child.close();
            }
        } else if (fd == child.from_out.get()) {
            if (!drain_some(fd, streams.out, child.buffer.data(), child.buffer.size())) {
                child.from_out.close();
            }
        } else if (fd == child.from_err.get()) {
            if (!drain_some(fd, streams.err, child.buffer.data(), child.buffer.size())) {
                child.from_err.close();
            }
        } else if (fd == child.from_channel.get()) {
            if (!drain_some(fd, streams.channel, child.buffer.data(), child.buffer.size())) {
                child.from_channel.close();
            }
        } else if (fd == child.exit_handle.get()) {
            child.wait_for_exit(WNOHANG);
        }
    }
    return ServeTurn::Served;
}

void ServedChild::end_tree() {
    // Once the exit is collected, the group was ended with it, and its number may be another's.
    if (!state_->exited) {
        ::kill(-state_->pid, SIGKILL);
        ::kill(state_->pid, SIGKILL);
    }
}

void ServedChild::give_up_outputs() {
    state_->from_out.close();
    state_->from_err.close();
    state_->from_channel.close();
    state_->to_child.close();
    if (!state_->exited) {
        end_tree();
        state_->wait_for_exit(0);
    }
}

std::uint32_t ServedChild::collect() {
    if (!state_->exited) {
        state_->wait_for_exit(0);
    }
    return exit_code_of(state_->status);
}

void end_all_children() noexcept {
    try {
        child_registry::end_all([](const std::vector<child_registry::Served>& children) {
            std::vector<pid_t> processes;
            for (auto const& child : children) {
                ::kill(-static_cast<pid_t>(child.tree), SIGKILL);
                processes.push_back(static_cast<pid_t>(child.process));
            }
            // What they started outside their groups comes to this process as they go.
            wait_until_ended(processes);
            end_every_marked_child();
        });
    } catch (...) {
        // Nothing more can be done for them.
    }
}

Result<std::shared_ptr<ChildChannel>> open_child_channel() {
    auto pipe = make_pipe();
    if (!pipe) {
        return std::move(pipe).error();
    }
    // The child's end is put where the child finds it last of all, over descriptors the standard
    // streams' ends may have had: it must be above them all.
    Fd theirs = std::move(pipe.value().write);
    if (theirs.get() <= channel_in_child) {
        Fd moved(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, channel_in_child + 1));
        if (moved.get() < 0) {
            return last_error();
        }
        theirs = std::move(moved);
    }
    auto channel = std::make_shared<ChildChannel>();
    channel->ours = HeldHandle(pipe.value().read.release());
    channel->theirs = HeldHandle(theirs.release());
    channel->number = std::to_string(channel_in_child);
    return channel;
}

Result<std::intptr_t> take_inherited_channel(std::string_view number) {
    auto const refused = [&] {
        return custom_error(IoErrorKind::InvalidInput,
                            "descriptor " + std::string(number) + " is not a pipe to write to");
    };
    int fd = 0;
    if (number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string_view::npos) {
        return refused();
    }
    for (char const digit : number) {
        fd = fd * 10 + (digit - '0');
    }
    struct stat status {};
    int const flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode) || flags < 0 ||
        (flags & O_ACCMODE) != O_WRONLY) {
        return refused();
    }
    // What the child starts in turn must not hold it: the parent sees its end once the child's.
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return static_cast<std::intptr_t>(fd);
}

void join_parents_tree() {
    nest_tree_marks();
}

Result<std::uint64_t> start_detached(const ChildCommand& command, DetachedStart how) {
    ArgumentVectors vectors;
    fill_vectors(command, vectors);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (how.quiet) {
        for (int const fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
        }
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (how.own_session) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    }
    auto pid = spawn(command, vectors, actions, attributes);
    if (!pid) {
        return std::move(pid).error();
    }
    return static_cast<std::uint64_t>(pid.value());
}

std::uint64_t current_process_id() {
    return static_cast<std::uint64_t>(::getpid());
}

bool process_running(std::uint64_t id) {
    auto const pid = static_cast<pid_t>(id);
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
        return false;
    }
    // A process that has ended stays until it is collected; its state then reads Z (or X).
    Fd const stat(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (stat.get() < 0) {
        return errno != ENOENT;
    }
    char text[512];
    ssize_t const got = ::read(stat.get(), text, sizeof text - 1);
    if (got <= 0) {
        return false;
    }
    std::string_view const line(text, static_cast<std::size_t>(got));
    std::size_t const after_name = line.rfind(") ");
    if (after_name == std::string_view::npos || after_name + 2 >= line.size()) {
        return true;
    }
    char const state = line[after_name + 2];
    return state != 'Z' && state != 'X';
}

} // namespace verdict::platform
