// spawn_floor [PROGRAM ARGUMENT...]: the floor for a tool run started from a program. Reads all of
// its standard input, then starts PROGRAM with three pipes as its standard streams
// (posix_spawn), writes what it read to the first, drains the other two until both end, and
// waits for it; the status is the program's. Without PROGRAM it only reads its input: the
// program's own start, to subtract.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

extern char** environ;

namespace {

std::string read_all(int fd) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        ssize_t const got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return bytes;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string const body = read_all(0);
    if (argc < 2) {
        return 0;
    }
    int input[2], output[2], errors[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 ||
        ::pipe2(errors, O_CLOEXEC) != 0) {
        std::perror("spawn_floor: pipe");
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    pid_t child = 0;
    int const failed = ::posix_spawn(&child, argv[1], &actions, nullptr, argv + 1, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        std::fprintf(stderr, "spawn_floor: %s: %s\n", argv[1], std::strerror(failed));
        return 2;
    }
    ::close(input[0]);
    ::close(output[1]);
    ::close(errors[1]);
    // The body is a few bytes: it fits the pipe, so one write cannot wait on the child.
    if (::write(input[1], body.data(), body.size()) < 0) {
        std::perror("spawn_floor: write");
    }
    ::close(input[1]);
    pollfd streams[2] = {{output[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
    int open_streams = 2;
    char buffer[4096];
    while (open_streams > 0) {
        if (::poll(streams, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (auto& stream : streams) {
            if (stream.fd >= 0 && stream.revents != 0 &&
                ::read(stream.fd, buffer, sizeof buffer) <= 0) {
                ::close(stream.fd);
                stream.fd = -1;
                --open_streams;
            }
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
