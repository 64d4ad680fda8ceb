#include "isolated_home.hpp"

#include "runner/platform/files.hpp"
#include "runner/platform/native_string.hpp"
#include "runner/platform/owned_directory.hpp"
#include "runner/platform/system.hpp"
#include "runner/process_end.hpp"
#include "runner/text.hpp"

#include <mutex>
#include <random>
#include <string_view>
#include <vector>

namespace intake {

namespace platform = verdict::platform;

namespace {

constexpr std::string_view name_characters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned attempts = 1u << 16;

} // namespace

struct IsolatedHome::State {
    explicit State(platform::OwnedDirectory made) : directory(std::move(made)) {}

    // Once, by the case or by the end of the process, whichever comes first.
    void remove() noexcept {
        std::lock_guard const guard(removing);
        if (!removed) {
            directory.remove();
            removed = true;
        }
    }

    platform::OwnedDirectory directory;
    std::mutex removing;
    bool removed = false;
    verdict::AbandonRelease release;
};

namespace {

// The homes this process holds, for the fixture's operations by path.
struct LiveHomes {
    std::mutex lock;
    std::vector<IsolatedHome::State*> homes;
};

LiveHomes& live_homes() {
    static LiveHomes homes;
    return homes;
}

// The home a path lies in, and the path relative to it.
IsolatedHome::State* home_holding(const std::filesystem::path& path,
                                  std::filesystem::path& relative) {
    auto& live = live_homes();
    std::lock_guard const guard(live.lock);
    for (auto* home : live.homes) {
        auto const& root = home->directory.path();
        auto const [root_end, path_at] =
            std::mismatch(root.begin(), root.end(), path.begin(), path.end());
        if (root_end == root.end()) {
            relative.clear();
            for (auto part = path_at; part != path.end(); ++part) {
                relative /= *part;
            }
            return home;
        }
    }
    return nullptr;
}

verdict::IoError outside_every_home(const std::filesystem::path& path) {
    return verdict::custom_error(verdict::IoErrorKind::PermissionDenied,
                                 verdict::quoted_form(platform::utf8_from_native(path.native())) +
                                     " is not inside an isolated home");
}

} // namespace

IsolatedHome::IsolatedHome(std::unique_ptr<State> state) : state_(std::move(state)) {}
IsolatedHome::IsolatedHome(IsolatedHome&& other) noexcept = default;

IsolatedHome::~IsolatedHome() {
    if (!state_) {
        return;
    }
    {
        auto& live = live_homes();
        std::lock_guard const guard(live.lock);
        std::erase(live.homes, state_.get());
    }
    state_->remove();
}

const std::filesystem::path& IsolatedHome::path() const noexcept {
    return state_->directory.path();
}

std::string random_home_name() {
    // One generator per thread, seeded from the operating system, so concurrent cases neither
    // share state nor draw the same sequence.
    thread_local std::mt19937_64 generator(platform::os_random_u64());
    std::uniform_int_distribution<std::size_t> pick(0, name_characters.size() - 1);
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) {
        name += name_characters[pick(generator)];
    }
    return name;
}

verdict::Result<IsolatedHome> make_home_in(const std::filesystem::path& base,
                                           const NameSource& next_name) {
    for (unsigned attempt = 0; attempt < attempts; ++attempt) {
        auto made = platform::OwnedDirectory::create(base, platform::native_from_utf8(next_name()));
        if (!made) {
            auto const kind = made.error().kind;
            if (kind == verdict::IoErrorKind::AlreadyExists ||
                kind == verdict::IoErrorKind::AddrInUse) {
                continue;
            }
            auto error = std::move(made).error();
            if (error.path.empty() &&
                error.message.find(verdict::quoted_form(
                    platform::utf8_from_native(base.native()))) == std::string::npos) {
                // Say which temporary directory could not be used.
                error = platform::with_path(std::move(error), base);
            }
            return error;
        }
        auto state = std::make_unique<IsolatedHome::State>(std::move(made).value());
        IsolatedHome::State* const home = state.get();
        auto enrolled = verdict::enroll_release([home] { home->remove(); });
        if (!enrolled) {
            home->remove();
            return std::move(enrolled).error();
        }
        state->release = std::move(enrolled).value();
        auto& live = live_homes();
        std::lock_guard const guard(live.lock);
        live.homes.push_back(home);
        return IsolatedHome(std::move(state));
    }
    return verdict::custom_error(
        verdict::IoErrorKind::AlreadyExists,
        "too many temporary files exist in " +
            verdict::quoted_form(platform::utf8_from_native(base.native())));
}

verdict::Result<IsolatedHome> make_home() {
    return make_home_in(platform::temp_directory(), random_home_name);
}

verdict::Result<void> ensure_directories(const std::filesystem::path& path) {
    std::filesystem::path relative;
    auto* const home = home_holding(path, relative);
    if (home == nullptr) {
        return outside_every_home(path);
    }
    return home->directory.make_directories(relative);
}

verdict::Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path relative;
    auto* const home = home_holding(path, relative);
    if (home == nullptr) {
        return outside_every_home(path);
    }
    return home->directory.write_file(relative, bytes);
}

} // namespace intake
