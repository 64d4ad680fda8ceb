// The environment on POSIX systems (Linux).

#include "runner/platform/environment.hpp"

#include "runner/platform/for_tests.hpp"

#include "runner/util/text.hpp"

#include <cstdlib>

// Reads, lists and changes this process's own environment, the same one that getenv searches and
// environ points at.
extern char** environ;

namespace verdict::platform {

// A variable set to an empty value gives an empty string; only one that is not set at all gives
// nullopt.
std::optional<NativeString> env_native(std::string_view name) {
    std::string const key(name);
    char const* value = std::getenv(key.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return NativeString(value);
}

std::vector<std::string> env_names() {
    std::vector<std::string> names;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view const text(*entry);
        // "HOME=/root" gives "HOME"; an entry without '=' is kept whole, since substr takes npos
        // as its length.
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

} // namespace verdict::platform
