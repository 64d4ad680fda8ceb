#include "runner/platform/posix/process_tree.hpp"

#include "runner/platform/posix/support.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace verdict::platform {

namespace {

// How long the end of a child waits for what it left to be gone: a process being ended may still
// start others, and orphans reach this process only as their parents go.
constexpr auto leftover_patience = std::chrono::seconds(2);

std::string read_whole(const std::string& path, std::size_t most) {
    std::string text;
    Fd const file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return text;
    }
    char buffer[4096];
    while (text.size() < most) {
        ssize_t const got = ::read(file.get(), buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    return text;
}

struct ProcessState {
    char state = 0; // as /proc shows it: 'Z' for one that has ended but was not collected
    pid_t parent = 0;
    pid_t group = 0;
};

std::optional<ProcessState> process_state(pid_t pid) {
    std::string const line = read_whole("/proc/" + std::to_string(pid) + "/stat", 1024);
    // The name in parentheses may hold anything: the fields start after the last ')'.
    std::size_t const after_name = line.rfind(") ");
    if (after_name == std::string::npos) {
        return std::nullopt;
    }
    ProcessState state;
    long parent = 0;
    long group = 0;
    if (std::sscanf(line.c_str() + after_name + 2, "%c %ld %ld", &state.state, &parent, &group) !=
        3) {
        return std::nullopt;
    }
    state.parent = static_cast<pid_t>(parent);
    state.group = static_cast<pid_t>(group);
    return state;
}

// The children of every thread of this process: the served children and the orphans adopted.
std::vector<pid_t> own_children() {
    std::vector<pid_t> children;
    auto const take_numbers = [&](const std::string& text) {
        long number = 0;
        bool in_number = false;
        for (char const c : text + " ") {
            if (c >= '0' && c <= '9') {
                number = number * 10 + (c - '0');
                in_number = true;
            } else if (in_number) {
                children.push_back(static_cast<pid_t>(number));
                number = 0;
                in_number = false;
            }
        }
    };
    bool listed = false;
    if (DIR* const tasks = ::opendir("/proc/self/task")) {
        while (dirent const* task = ::readdir(tasks)) {
            if (task->d_name[0] == '.') {
                continue;
            }
            std::string const path = std::string("/proc/self/task/") + task->d_name + "/children";
            if (::access(path.c_str(), R_OK) == 0) {
                listed = true;
                take_numbers(read_whole(path, 1 << 20));
            }
        }
        ::closedir(tasks);
    }
    if (!listed) {
        // A kernel without the children lists: every process is looked at for its parent.
        pid_t const self = ::getpid();
        if (DIR* const all = ::opendir("/proc")) {
            while (dirent const* entry = ::readdir(all)) {
                char* end = nullptr;
                long const pid = std::strtol(entry->d_name, &end, 10);
                if (pid > 0 && *end == '\0') {
                    auto const state = process_state(static_cast<pid_t>(pid));
                    if (state && state->parent == self) {
                        children.push_back(static_cast<pid_t>(pid));
                    }
                }
            }
            ::closedir(all);
        }
    }
    std::sort(children.begin(), children.end());
    children.erase(std::unique(children.begin(), children.end()), children.end());
    return children;
}

// Set once, before this process starts any child.
std::string nested_in; // the mark this process was started with and a '/', once it nests its own

// Whether the process carries the tree mark: that very one or one nested in it, or with `prefix`
// any that begins so.
bool carries_mark(pid_t pid, std::string_view mark, bool prefix) {
    std::string const environment =
        read_whole("/proc/" + std::to_string(pid) + "/environ", std::size_t{4} << 20);
    std::string const wanted = std::string(tree_mark_variable) + "=" + std::string(mark);
    std::string_view rest = environment;
    while (!rest.empty()) {
        std::size_t const end = std::min(rest.find('\0'), rest.size());
        std::string_view const entry = rest.substr(0, end);
        bool const begins = entry.substr(0, wanted.size()) == wanted;
        if (begins && (prefix || entry.size() == wanted.size() || entry[wanted.size()] == '/')) {
            return true;
        }
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return false;
}

bool is_ended(const ProcessState& state) {
    return state.state == 'Z' || state.state == 'X';
}

// Ends the process, and the group it leads with it: what it started there goes at once, rather
// than as an orphan once it has gone.
void end_with_its_group(pid_t pid, const ProcessState& state) {
    if (state.group == pid) {
        ::kill(-pid, SIGKILL);
    }
    ::kill(pid, SIGKILL);
}

// Collects the child if it has ended; whether it is gone.
bool collect_if_ended(pid_t pid) {
    int status = 0;
    pid_t got = 0;
    while ((got = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    return got == pid || (got < 0 && errno == ECHILD);
}

// Whether this process has no child at all, of any of its threads, running or ended: then no
// orphan came to it, and nothing of a collected child's tree is left below it.
bool no_child_left() {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            return false;
        }
        if (errno != EINTR) {
            return errno == ECHILD;
        }
    }
}

} // namespace

std::string tree_mark_prefix() {
    return nested_in + std::to_string(::getpid()) + ".";
}

void nest_tree_marks() {
    if (char const* const mark = std::getenv(std::string(tree_mark_variable).c_str());
        mark != nullptr && *mark != '\0') {
        nested_in = std::string(mark) + "/";
    }
}

void adopt_orphans() {
#ifdef __linux__
    static std::once_flag once;
    std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });
#endif
}

void end_leftovers(pid_t group, const std::string& mark) {
    // The listing of every thread's children is most of what a child's end costs: skipped when
    // there is no child to list and the group is gone.
    if (no_child_left() && ::kill(-group, 0) != 0) {
        return;
    }
    auto const give_up = std::chrono::steady_clock::now() + leftover_patience;
    std::vector<pid_t> ended; // by this call, to be collected
    for (;;) {
        bool found = false;
        for (pid_t const child : own_children()) {
            auto const state = process_state(child);
            if (!state) {
                continue;
            }
            if (!is_ended(*state) && carries_mark(child, mark, false)) {
                end_with_its_group(child, *state);
                if (std::find(ended.begin(), ended.end(), child) == ended.end()) {
                    ended.push_back(child);
                }
                found = true;
            }
        }
        // The group's members that came to this process as orphans, collected by their group
        // (no listing needed, which counts when descriptors run short).
        int status = 0;
        while (::waitpid(-group, &status, WNOHANG) > 0) {
            found = true;
        }
        std::erase_if(ended, collect_if_ended);
        bool const group_left = ::kill(-group, 0) == 0;
        if ((!found && !group_left && ended.empty()) ||
            std::chrono::steady_clock::now() >= give_up) {
            return;
        }
        timespec const pause{0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

void end_every_marked_child() {
    std::string const prefix = tree_mark_prefix();
    auto const give_up = std::chrono::steady_clock::now() + leftover_patience;
    // Orphans arrive as their parents go, a moment after those were ended: a few quiet looks
    // in a row before it is done.
    for (int quiet = 0; quiet < 3 && std::chrono::steady_clock::now() < give_up;) {
        bool found = false;
        for (pid_t const child : own_children()) {
            auto const state = process_state(child);
            if (state && !is_ended(*state) && carries_mark(child, prefix, true)) {
                end_with_its_group(child, *state);
                found = true;
            }
        }
        quiet = found ? 0 : quiet + 1;
        timespec const pause{0, 2'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

void wait_until_ended(const std::vector<pid_t>& children) {
    auto const give_up = std::chrono::steady_clock::now() + leftover_patience;
    for (pid_t const child : children) {
        for (;;) {
            siginfo_t info{};
            int const waited =
                ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
            bool const ended =
                (waited == 0 && info.si_pid == child) || (waited < 0 && errno != EINTR);
            if (ended || std::chrono::steady_clock::now() >= give_up) {
                break;
            }
            timespec const pause{0, 1'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }
}

} // namespace verdict::platform
