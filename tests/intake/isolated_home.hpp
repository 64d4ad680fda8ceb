#pragma once

#include "runner/result.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace intake {

// A fresh directory that exists for one case. Releasing it removes it and everything inside;
// errors while removing are ignored.
class IsolatedHome {
public:
    explicit IsolatedHome(std::filesystem::path path) : path_(std::move(path)) {}
    IsolatedHome(IsolatedHome&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    IsolatedHome& operator=(IsolatedHome&&) = delete;
    ~IsolatedHome();

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// Where the next name to try comes from: ".tmp" and six letters or digits.
using NameSource = std::function<std::string()>;
std::string random_home_name();

// Creates the isolated home: ".tmpXXXXXX" in the system temporary directory, open to its owner
// only, trying up to 65536 names.
verdict::Result<IsolatedHome> make_home();
verdict::Result<IsolatedHome> make_home_in(const std::filesystem::path& base,
                                           const NameSource& next_name);

} // namespace intake
