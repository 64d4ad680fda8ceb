#include "support.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <random>

namespace selftest {

namespace platform = verdict::platform;

std::filesystem::path standin_quill() {
    return SELFTEST_QUILL_STANDIN;
}
std::filesystem::path fake_quill() {
    return SELFTEST_FAKE_QUILL;
}
std::filesystem::path source_root() {
    return SELFTEST_SOURCE_ROOT;
}

ScopedEnv::~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            platform::set_env_var(it->first, *it->second);
        } else {
            platform::unset_env_var(it->first);
        }
    }
}

void ScopedEnv::remember(std::string_view name) {
    saved_.emplace_back(std::string(name), platform::env_native(name));
}

ScopedEnv& ScopedEnv::set(std::string_view name, std::string_view value) {
    remember(name);
    platform::set_env_var(name, platform::native_from_utf8(value));
    return *this;
}

ScopedEnv& ScopedEnv::set_path(std::string_view name, const std::filesystem::path& value) {
    remember(name);
    platform::set_env_var(name, value.native());
    return *this;
}

ScopedEnv& ScopedEnv::unset(std::string_view name) {
    remember(name);
    platform::unset_env_var(name);
    return *this;
}

ScratchDir::ScratchDir() {
    std::random_device seed;
    std::mt19937_64 generator(seed());
    path_ = platform::temp_directory() / ("selftest-" + std::to_string(generator()));
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

CapturedStderr::CapturedStderr() : previous_(std::cerr.rdbuf(buffer_.rdbuf())) {}

CapturedStderr::~CapturedStderr() {
    std::cerr.rdbuf(previous_);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::filesystem::path> home_like_entries(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> found;
    std::error_code ignored;
    for (auto const& entry : std::filesystem::directory_iterator(directory, ignored)) {
        auto const name = entry.path().filename().string();
        if (name.size() == 10 && name.compare(0, 4, ".tmp") == 0) {
            found.push_back(entry.path());
        }
    }
    return found;
}

} // namespace selftest
