#pragma once

#include "verdict/result.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace intake {

// A fresh directory that exists for one case, held open by it: what the fixture writes there
// goes through that handle, never by a path someone else could redirect. Releasing it removes it
// and everything inside (giving entries the rights removal needs, following no link); errors
// while removing are ignored. Should the process end while the case still runs (an early stop,
// an interruption, a crash), the home is removed then.
class IsolatedHome {
public:
    IsolatedHome(IsolatedHome&& other) noexcept;
    IsolatedHome& operator=(IsolatedHome&&) = delete;
    ~IsolatedHome();

    const std::filesystem::path& path() const noexcept;

    struct State;

private:
    explicit IsolatedHome(std::unique_ptr<State> state);
    friend verdict::Result<IsolatedHome> make_home_in(const std::filesystem::path& base,
                                                      const std::function<std::string()>& next);
    std::unique_ptr<State> state_;
};

// Where the next name to try comes from: ".tmp" and six letters or digits.
using NameSource = std::function<std::string()>;
std::string random_home_name();

// Creates the isolated home: ".tmpXXXXXX" in the system temporary directory, open to its owner
// only, trying up to 65536 names. A temporary directory that another user owns, or that others
// may write to without the sticky bit, is refused. Once the process is ending none is made.
verdict::Result<IsolatedHome> make_home();
verdict::Result<IsolatedHome> make_home_in(const std::filesystem::path& base,
                                           const NameSource& next_name);

// The fixture's file operations, by path as its steps are written: the path must lie inside a
// home this process holds, and the operation goes through that home's handle.
verdict::Result<void> ensure_directories(const std::filesystem::path& path);
verdict::Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

} // namespace intake
