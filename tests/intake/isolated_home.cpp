#include "isolated_home.hpp"

#include "runner/fixture/tool_fixture.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

namespace intake {

namespace platform = verdict::platform;

namespace {

constexpr std::string_view name_characters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned attempts = 1u << 16;
// How long the end of the process waits for a case's step on its home to finish.
constexpr std::chrono::milliseconds end_patience{5000};

} // namespace

// A home is enrolled for removal at the end of the process before it is made, and made, used
// and removed under its lock: an end of the process that comes at any moment finds it either not
// made (and then it never is) or made and whole, and nothing is made inside once it is removed.
struct IsolatedHome::State {
    State(std::filesystem::path in, platform::NativeString called)
        : base(std::move(in)), name(std::move(called)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // A home made and then dropped before it was handed out (the list of live homes could not
    // grow, say) goes with it.
    ~State() { remove(std::chrono::hours(24)); }

    // Makes the directory, unless the process is ending.
    verdict::Result<void> make() {
        Held const held(*this);
        if (ended) {
            return process_ending();
        }
        auto made = platform::OwnedDirectory::create(base, name);
        if (!made) {
            return std::move(made).error();
        }
        directory.emplace(std::move(made).value());
        return {};
    }

    // Runs `step` on the directory unless it was removed meanwhile.
    template <class Step>
    verdict::Result<void> inside(const Step& step) {
        Held const held(*this);
        if (ended || !directory) {
            return process_ending();
        }
        return step(*directory);
    }

    // Once, by the case or by the end of the process, whichever comes first. The end of the
    // process waits only a while for a step in progress, and not at all for one whose thread
    // crashed: that step never goes on, and the home goes without the lock. A step is one file
    // operation, which ends soon even on a loaded machine: it is waited for after a second
    // interruption too, or the home would outlive the process.
    void remove(std::chrono::milliseconds patience) noexcept {
        bool const locked = verdict::lock_within(
            lock, patience, [this] { return verdict::crashed_for_good(holder.load()); },
            verdict::InHaste::Waits);
        if (!locked && !verdict::crashed_for_good(holder.load())) {
            return;
        }
        if (!ended && directory) {
            directory->remove();
        }
        ended = true;
        if (locked) {
            lock.unlock();
        }
    }

    // Holds the lock, known by the thread that holds it.
    class Held {
    public:
        explicit Held(State& state) : state_(state), guard_(state.lock) {
            state_.holder = platform::current_thread_id();
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() { state_.holder = 0; }

    private:
        State& state_;
        std::lock_guard<std::mutex> guard_;
    };

    static verdict::IoError process_ending() {
        return verdict::custom_error(verdict::IoErrorKind::Interrupted,
                                     "the process is ending; its isolated homes are removed");
    }

    std::filesystem::path const base;
    platform::NativeString const name;
    std::mutex lock;
    // The system's id of the thread holding `lock`, or 0.
    std::atomic<std::uint64_t> holder{0};
    std::optional<platform::OwnedDirectory> directory;
    bool ended = false; // removed, or never to be made
    // Last, so that it is withdrawn first: a removal at the end of the process that has begun
    // finishes before the rest goes.
    verdict::EnrolledRelease release;
};

namespace {

// The homes this process holds, for the fixture's operations by path.
struct LiveHomes {
    std::mutex lock;
    std::vector<IsolatedHome::State*> homes;
};

// Never destroyed: a case calling exit() destroys the statics made during the run while other
// cases still write into their homes.
LiveHomes& live_homes() {
    static auto* const homes = new LiveHomes;
    return *homes;
}

// The home a path lies in, and the path relative to it.
IsolatedHome::State* home_holding(const std::filesystem::path& path,
                                  std::filesystem::path& relative) {
    auto& live = live_homes();
    std::lock_guard const guard(live.lock);
    for (auto* home : live.homes) {
        auto const& root = home->directory->path();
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
    state_->remove(std::chrono::hours(24));
}

const std::filesystem::path& IsolatedHome::path() const noexcept {
    return state_->directory->path();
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
        auto state =
            std::make_unique<IsolatedHome::State>(base, platform::native_from_utf8(next_name()));
        IsolatedHome::State* const home = state.get();
        auto enrolled = verdict::enroll_release([home] { home->remove(end_patience); });
        if (!enrolled) {
            return std::move(enrolled).error();
        }
        state->release = std::move(enrolled).value();
        auto made = state->make();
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
    auto const base = platform::temp_directory();
    if (!base) {
        return base.error();
    }
    return make_home_in(base.value(), random_home_name);
}

verdict::Result<void> ensure_directories(const std::filesystem::path& path) {
    std::filesystem::path relative;
    auto* const home = home_holding(path, relative);
    if (home == nullptr) {
        return outside_every_home(path);
    }
    return home->inside(
        [&](platform::OwnedDirectory& directory) { return directory.make_directories(relative); });
}

verdict::Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path relative;
    auto* const home = home_holding(path, relative);
    if (home == nullptr) {
        return outside_every_home(path);
    }
    return home->inside(
        [&](platform::OwnedDirectory& directory) { return directory.write_file(relative, bytes); });
}

} // namespace intake
