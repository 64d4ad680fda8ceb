#include "isolated_home.hpp"

#include "runner/platform/platform.hpp"
#include "runner/text.hpp"

#include <random>
#include <string_view>
#include <system_error>

namespace intake {

namespace {

constexpr std::string_view name_characters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned attempts = 1u << 16;

} // namespace

IsolatedHome::~IsolatedHome() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

std::string random_home_name() {
    // One generator per thread, seeded from the operating system, so concurrent cases neither
    // share state nor draw the same sequence.
    thread_local std::mt19937_64 generator(verdict::platform::os_random_u64());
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
        std::filesystem::path candidate = base / next_name();
        auto const created = verdict::platform::create_directory(candidate, true);
        if (created) {
            return IsolatedHome(std::move(candidate));
        }
        auto const kind = created.error().kind;
        if (kind != verdict::IoErrorKind::AlreadyExists &&
            kind != verdict::IoErrorKind::AddrInUse) {
            return created.error();
        }
    }
    return verdict::custom_error(
        verdict::IoErrorKind::AlreadyExists,
        "too many temporary files exist in " +
            verdict::quoted_form(verdict::platform::utf8_from_native(base.native())));
}

verdict::Result<IsolatedHome> make_home() {
    return make_home_in(verdict::platform::temp_directory(), random_home_name);
}

} // namespace intake
