/*
 * Takes the runner's settings from the environment in one pass over setting_table and answers
 * lookups from that copy. The table position is the slot number in both value arrays, which is why
 * the row order is checked at compile time.
 */
#include "runner/settings/settings.hpp"

namespace verdict {

namespace {

constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < setting_table.size(); ++i) {
        if (static_cast<std::size_t>(setting_table[i].setting) != i) {
            return false;
        }
    }
    return true;
}
static_assert(rows_in_order(), "setting_table is indexed by Setting");

} // namespace

Settings Settings::read() {
    Settings settings;
    for (std::size_t i = 0; i < setting_table.size(); ++i) {
        auto const& row = setting_table[i];
        // A row fills the one array its reader names, so asking for it through the other kind's
        // accessor finds that slot as it was constructed.
        if (row.reader == SettingReader::Text) {
            settings.texts_[i] = platform::env_text(row.name);
        } else if (auto value = platform::env_native(row.name); value && !value->empty()) {
            settings.bytes_[i] = std::move(*value);
        }
    }
    return settings;
}

bool Settings::other_than_zero(Setting setting) const {
    auto const& value = text(setting);
    return value.is_set() && value.value != "0";
}

std::optional<std::filesystem::path> Settings::path(Setting setting) const {
    if (auto const& value = bytes(setting)) {
        return std::filesystem::path(*value);
    }
    return std::nullopt;
}

const Settings& process_settings() {
    static Settings const settings = Settings::read();
    return settings;
}

} // namespace verdict
