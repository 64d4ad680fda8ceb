// start_shards N PROGRAM [ARGUMENT...]: starts N copies of a GoogleTest program at once, copy i
// with GTEST_TOTAL_SHARDS=N and GTEST_SHARD_INDEX=i, and waits for all of them; the status is 0
// when every copy passed. What a build system that shards a suite over N processors does, with
// no more than a process start per shard on top.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: start_shards N PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    int const shards = std::atoi(argv[1]);
    if (shards <= 0) {
        std::fprintf(stderr, "start_shards: N must be a positive number\n");
        return 2;
    }
    std::vector<std::string> kept;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "GTEST_TOTAL_SHARDS=", 19) != 0 &&
            std::strncmp(*variable, "GTEST_SHARD_INDEX=", 18) != 0) {
            kept.emplace_back(*variable);
        }
    }
    kept.push_back("GTEST_TOTAL_SHARDS=" + std::to_string(shards));
    kept.emplace_back();
    std::vector<pid_t> started;
    for (int index = 0; index < shards; ++index) {
        kept.back() = "GTEST_SHARD_INDEX=" + std::to_string(index);
        std::vector<char*> environment;
        for (auto& variable : kept) {
            environment.push_back(variable.data());
        }
        environment.push_back(nullptr);
        pid_t child = 0;
        int const failed =
            ::posix_spawn(&child, argv[2], nullptr, nullptr, argv + 2, environment.data());
        if (failed != 0) {
            std::fprintf(stderr, "start_shards: %s: %s\n", argv[2], std::strerror(failed));
            return 2;
        }
        started.push_back(child);
    }
    int status = 0;
    for (pid_t const child : started) {
        int waited = 0;
        if (::waitpid(child, &waited, 0) != child || !WIFEXITED(waited) ||
            WEXITSTATUS(waited) != 0) {
            status = 1;
        }
    }
    return status;
}
