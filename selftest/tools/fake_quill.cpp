// A fake `quill` for failure-path tests: everything it does is chosen by FAKE_QUILL_* variables in
// the environment it inherits, and it can record what it was given. An empty variable counts as
// unset. FAKE_QUILL_CHILD_SLEEP_MS starts a copy of it in the background that sleeps that long;
// FAKE_QUILL_PIDS then names a file that gets its own process id and the copy's, a line each.
// FAKE_QUILL_CHILD_HOW says how the copy runs: sharing the tool's output (unset), "quiet" (its
// streams on nothing), "session" (in a session of its own, sharing the output) or "daemon" (a
// go-between starts it quiet in a session of its own and exits at once). FAKE_QUILL_LEAVE=1 leaves
// entries in $HOME that removal must work at: a read-only file, and a directory with a file inside
// that is closed to everyone.

#include "runner/platform/environment.hpp"
#include "runner/platform/files.hpp"
#include "runner/platform/for_tests.hpp"
#include "runner/platform/native_string.hpp"
#include "runner/platform/system.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace platform = verdict::platform;

// Distinct from any code a test would ask for by FAKE_QUILL_EXIT in practice.
constexpr int exit_misconfigured = 125;

std::optional<std::string> env_utf8(std::string_view name) {
    const auto value = platform::env_native(name);
    if (!value) {
        return std::nullopt;
    }
    return platform::utf8_from_native(*value);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The environment carries only text, so arbitrary bytes come in as escapes: \xHH, \n and \\.
// A backslash that starts no such escape is copied as it is.
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == 'n') {
                out += '\n';
                ++i;
                continue;
            }
            if (next == '\\') {
                out += '\\';
                ++i;
                continue;
            }
            if (next == 'x' && i + 3 < text.size()) {
                const int high = hex_digit(text[i + 2]);
                const int low = hex_digit(text[i + 3]);
                if (high >= 0 && low >= 0) {
                    out += static_cast<char>(high * 16 + low);
                    i += 3;
                    continue;
                }
            }
        }
        out += c;
    }
    return out;
}

std::optional<std::uint64_t> env_number(std::string_view name, bool& bad) {
    const auto text = env_utf8(name);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, ec] = std::from_chars(text->data(), end, value);
    if (ec != std::errc{} || stop != end) {
        std::fprintf(stderr, "fake_quill: %.*s is not a decimal number\n",
                     static_cast<int>(name.size()), name.data());
        bad = true;
        return std::nullopt;
    }
    return value;
}

// False once the reader has gone; the caller then stops writing to that stream but still exits
// with the requested code, as a real tool would.
bool write_all(std::FILE* stream, std::string_view bytes) {
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    return std::fflush(stream) == 0 && ok;
}

std::size_t read_standard_input() {
    std::size_t total = 0;
    char buffer[65536];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, stdin);
        total += got;
        if (got < sizeof buffer) {
            return total;
        }
    }
}

std::string record_text(int argc, char** argv, std::size_t stdin_bytes) {
    // From the system's own command line: on Windows `argv` is in the ANSI code page, which
    // loses what it cannot show.
    const auto arguments = platform::command_line(argc, argv);
    std::string out = std::to_string(arguments.empty() ? 0 : arguments.size() - 1) + "\n";
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        out += "arg:";
        out += platform::utf8_from_native(arguments[i]);
        out += '\n';
    }
    for (const std::string_view name : {"HOME", "USERPROFILE", "SPT_HOME"}) {
        out += "env:";
        out += name;
        if (const auto value = env_utf8(name)) {
            out += '=';
            out += *value;
        }
        out += '\n';
    }
    out += "stdin:" + std::to_string(stdin_bytes) + "\n";
    return out;
}

// Alternating chunks make the caller drain both pipes at once; one drained after the other
// would leave this process blocked on a full pipe.
void write_bulk(std::uint64_t bytes) {
    constexpr std::size_t chunk = 64 * 1024;
    const std::string out_chunk(chunk, 'o');
    const std::string err_chunk(chunk, 'e');
    bool out_open = true;
    bool err_open = true;
    for (std::uint64_t left = bytes; left > 0 && (out_open || err_open);) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk));
        if (out_open) {
            out_open = write_all(stdout, std::string_view(out_chunk).substr(0, size));
        }
        if (err_open) {
            err_open = write_all(stderr, std::string_view(err_chunk).substr(0, size));
        }
        left -= size;
    }
}

// A copy of this program that sleeps that long and does nothing else, or with `extra` set on top.
verdict::Result<std::uint64_t>
start_copy(const std::string& sleep_ms, platform::DetachedStart how,
           const std::vector<std::pair<std::string, std::filesystem::path>>& extra = {}) {
    platform::ChildCommand child;
    child.program = platform::current_executable().value_or("").native();
    auto const cleared = platform::native_from_utf8("");
    for (const char* name :
         {"FAKE_QUILL_CHILD_SLEEP_MS", "FAKE_QUILL_PIDS", "FAKE_QUILL_RECORD", "FAKE_QUILL_STDOUT",
          "FAKE_QUILL_STDERR", "FAKE_QUILL_BULK_BYTES", "FAKE_QUILL_ABORT", "FAKE_QUILL_CHILD_HOW",
          "FAKE_QUILL_DAEMON_PID_FILE", "FAKE_QUILL_LEAVE"}) {
        child.environment.emplace_back(platform::native_from_utf8(name), cleared);
    }
    child.environment.emplace_back(platform::native_from_utf8("FAKE_QUILL_READ_STDIN"),
                                   platform::native_from_utf8("0"));
    child.environment.emplace_back(platform::native_from_utf8("FAKE_QUILL_SLEEP_MS"),
                                   platform::native_from_utf8(sleep_ms));
    for (const auto& [name, value] : extra) {
        child.environment.emplace_back(platform::native_from_utf8(name), value.native());
    }
    return platform::start_detached(child, how);
}

// The number a file holds once something has written it, waiting a while for it.
std::optional<std::uint64_t> wait_for_number(const std::filesystem::path& file) {
    for (int wait = 0; wait < 1000; ++wait) {
        std::FILE* const opened = std::fopen(file.string().c_str(), "rb");
        if (opened != nullptr) {
            unsigned long long number = 0;
            const bool read = std::fscanf(opened, "%llu", &number) == 1;
            std::fclose(opened);
            if (read) {
                return number;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    platform::prepare_process();

    bool bad = false;
    const auto exit_code = env_number("FAKE_QUILL_EXIT", bad);
    const auto sleep_ms = env_number("FAKE_QUILL_SLEEP_MS", bad);
    const auto bulk_bytes = env_number("FAKE_QUILL_BULK_BYTES", bad);
    if (bad) {
        return exit_misconfigured;
    }

    std::size_t stdin_bytes = 0;
    if (env_utf8("FAKE_QUILL_READ_STDIN") != "0") {
        stdin_bytes = read_standard_input();
    }

    if (const auto daemon_file = platform::env_native("FAKE_QUILL_DAEMON_PID_FILE");
        daemon_file && !daemon_file->empty()) {
        // The go-between of a daemon: it starts the daemon, tells its id and goes.
        const auto started = start_copy(env_utf8("FAKE_QUILL_SLEEP_MS").value_or("0"),
                                        platform::DetachedStart{true, true});
        if (!started || !platform::write_file(*daemon_file, std::to_string(started.value()))) {
            return exit_misconfigured;
        }
        return 0;
    }

    std::string pids = std::to_string(platform::current_process_id()) + "\n";
    if (const auto child_sleep = env_number("FAKE_QUILL_CHILD_SLEEP_MS", bad)) {
        const std::string how = env_utf8("FAKE_QUILL_CHILD_HOW").value_or("");
        const std::string sleep = std::to_string(*child_sleep);
        std::optional<std::uint64_t> child_pid;
        if (how == "daemon") {
            const auto pid_file = platform::env_native("FAKE_QUILL_PIDS");
            const std::filesystem::path daemon_file =
                std::filesystem::path(pid_file.value_or(platform::NativeString())).native() +
                platform::native_from_utf8(".daemon");
            const auto started = start_copy(sleep, platform::DetachedStart{false, true},
                                            {{"FAKE_QUILL_DAEMON_PID_FILE", daemon_file}});
            if (started) {
                child_pid = wait_for_number(daemon_file);
            }
        } else {
            const auto started =
                start_copy(sleep, platform::DetachedStart{how == "session", how == "quiet"});
            if (started) {
                child_pid = started.value();
            }
        }
        if (!child_pid) {
            write_all(stderr, "fake_quill: cannot start its child\n");
            return exit_misconfigured;
        }
        pids += std::to_string(*child_pid) + "\n";
    }
    if (const auto pid_file = platform::env_native("FAKE_QUILL_PIDS");
        pid_file && !pid_file->empty()) {
        if (!platform::write_file(*pid_file, pids)) {
            write_all(stderr, "fake_quill: cannot write its process ids\n");
            return exit_misconfigured;
        }
    }

    if (const auto record = platform::env_native("FAKE_QUILL_RECORD"); record && !record->empty()) {
        const auto written = platform::write_file(*record, record_text(argc, argv, stdin_bytes));
        if (!written) {
            const std::string message =
                "fake_quill: cannot write the record: " + written.error().describe() + "\n";
            write_all(stderr, message);
            return exit_misconfigured;
        }
    }

    if (env_utf8("FAKE_QUILL_LEAVE") == "1") {
        const std::filesystem::path home(
            platform::env_native("HOME").value_or(platform::NativeString()));
        std::error_code failed;
        platform::write_file(home / "read-only", "x").ok();
        std::filesystem::permissions(home / "read-only", std::filesystem::perms::owner_read,
                                     failed);
        std::filesystem::create_directories(home / "closed" / "inner", failed);
        platform::write_file(home / "closed" / "inner" / "file", "x").ok();
        std::filesystem::permissions(home / "closed" / "inner", std::filesystem::perms::none,
                                     failed);
        std::filesystem::permissions(home / "closed", std::filesystem::perms::none, failed);
        if (failed) {
            write_all(stderr, "fake_quill: cannot leave its entries: " + failed.message() + "\n");
            return exit_misconfigured;
        }
    }
    if (sleep_ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(*sleep_ms));
    }
    if (const auto text = env_utf8("FAKE_QUILL_STDOUT")) {
        write_all(stdout, unescape(*text));
    }
    if (const auto text = env_utf8("FAKE_QUILL_STDERR")) {
        write_all(stderr, unescape(*text));
    }
    if (bulk_bytes) {
        write_bulk(*bulk_bytes);
    }
    if (env_utf8("FAKE_QUILL_ABORT") == "1") {
        // Ends by a signal on POSIX, so the tool has no exit code of its own.
        std::fflush(nullptr);
        std::abort();
    }
    return static_cast<int>(exit_code.value_or(0));
}
