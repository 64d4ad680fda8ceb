// The running process and the machine, on POSIX systems (Linux).

#include "runner/platform/system.hpp"

#include "runner/util/text.hpp"

#include <cerrno>
#include <csignal>
#include <system_error>

#include <sched.h>
#include <sys/random.h>
#include <unistd.h>

namespace verdict::platform {

// Answers questions about the running process and its machine from system calls and /proc. The
// functions share no data and can be called in any order, but prepare_process changes signal
// handling for the whole process, so it belongs before the first write that could meet a closed
// pipe. An unknown executable path comes back as nullopt and an unknown host name as an empty
// string.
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

std::optional<std::filesystem::path> current_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    return path;
}

std::string host_name() {
    char name[256] = {};
    // One byte is held back from the zeroed buffer, so a name cut at 255 bytes still ends in a
    // terminator.
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return lossy_utf8(name);
}

unsigned available_processors() {
    cpu_set_t allowed;
    // The affinity mask counts first: a process confined to 4 of 16 processors gets 4. The online
    // count serves only when the mask cannot be read, and 0 means neither is known.
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    }
    long const online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 0;
}

std::uint64_t os_random_u64() {
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t filled = 0;
    while (filled < sizeof value) {
        // A signal may interrupt the call or cut it short, so each round asks only for the bytes
        // still missing.
        ssize_t const got = ::getrandom(bytes + filled, sizeof value - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            break;
        }
    }
    return value;
}

} // namespace verdict::platform
