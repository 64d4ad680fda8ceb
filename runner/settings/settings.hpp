#pragma once

// Every environment setting the runner reads, in one table (name, reader, role), and the settings
// as the environment held them when read.

#include "runner/platform/environment.hpp"
#include "runner/platform/native_string.hpp"

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace verdict {

enum class Setting : std::size_t {
    Unstable,
    NoCapture,
    Shuffle,
    ShuffleSeed,
    ThreadCount,
    UnitTime,
    IntegrationTime,
    DocTime,
    StackSize,
    Backtrace,
    NoColor,
    TotalShards,
    ShardIndex,
    ShardStatusFile,
    XmlOutputFile,
    BuildFilter,
    PrematureExitFile,
    Isolate,
    CaseTimeLimit,
    IsolatedRun,
    TagsFile,
};

// How a setting's variable is read.
enum class SettingReader {
    Text,  // set when the variable exists and its value is valid text
    Bytes, // set when the variable exists and is not empty, whatever its bytes (a path, say)
};

struct SettingRow {
    Setting setting;
    std::string_view name;
    SettingReader reader;
    std::string_view role;
};

inline constexpr std::array setting_table = {
    SettingRow{Setting::Unstable, "VERDICT_UNSTABLE", SettingReader::Text,
               "set, to any value: -Z unstable-options is accepted"},
    SettingRow{Setting::NoCapture, "VERDICT_NOCAPTURE", SettingReader::Text,
               "anything but \"0\": capture is off, as with --no-capture"},
    SettingRow{Setting::Shuffle, "VERDICT_SHUFFLE", SettingReader::Text,
               "anything but \"0\", with unstable options: --shuffle"},
    SettingRow{Setting::ShuffleSeed, "VERDICT_SHUFFLE_SEED", SettingReader::Text,
               "with unstable options: --shuffle-seed; not a number is a fatal stop"},
    SettingRow{Setting::ThreadCount, "VERDICT_TEST_THREADS", SettingReader::Text,
               "the worker count without --test-threads; not a positive number is a fatal stop"},
    SettingRow{Setting::UnitTime, "VERDICT_TIME_UNIT", SettingReader::Text,
               "WARN,CRITICAL milliseconds of unit cases for --report-time and --ensure-time"},
    SettingRow{Setting::IntegrationTime, "VERDICT_TIME_INTEGRATION", SettingReader::Text,
               "the same for integration cases"},
    SettingRow{Setting::DocTime, "VERDICT_TIME_DOC", SettingReader::Text,
               "the same for documentation cases"},
    SettingRow{
        Setting::StackSize, "VERDICT_MIN_STACK", SettingReader::Text,
        "the worker threads' stack size in bytes, 128 KiB at least; 2 MiB when not a number"},
    SettingRow{Setting::Backtrace, "VERDICT_BACKTRACE", SettingReader::Text,
               "\"1\" or \"full\": a backtrace in every failure report in place of the note"},
    SettingRow{Setting::NoColor, "NO_COLOR", SettingReader::Bytes,
               "the common convention: no colour unless --color always"},
    SettingRow{Setting::TotalShards, "TEST_TOTAL_SHARDS", SettingReader::Text,
               "a build engine's shard count: every TOTAL-th selected case from the index is run"},
    SettingRow{Setting::ShardIndex, "TEST_SHARD_INDEX", SettingReader::Text,
               "this process's shard; one of the two without the other is a fatal stop"},
    SettingRow{Setting::ShardStatusFile, "TEST_SHARD_STATUS_FILE", SettingReader::Bytes,
               "touched, to tell the build engine that its shards are honoured"},
    SettingRow{Setting::XmlOutputFile, "XML_OUTPUT_FILE", SettingReader::Bytes,
               "where the build engine's record of a run (a JUnit document) is written"},
    SettingRow{Setting::BuildFilter, "TESTBRIDGE_TEST_ONLY", SettingReader::Text,
               "a build engine's name filter, applied with the command line's when not empty"},
    SettingRow{Setting::PrematureExitFile, "TEST_PREMATURE_EXIT_FILE", SettingReader::Bytes,
               "made at the start and removed at a normal end, so that a crash leaves it"},
    SettingRow{
        Setting::Isolate, "VERDICT_ISOLATE", SettingReader::Text,
        "anything but \"0\" (\"1\", say): every ordinary case runs in a child process of its own"},
    SettingRow{
        Setting::CaseTimeLimit, "VERDICT_CASE_TIME_LIMIT", SettingReader::Text,
        "seconds (fractions allowed) a case may run before it fails; not one is a fatal stop"},
    SettingRow{Setting::IsolatedRun, "VERDICT_INTERNAL_ISOLATED_RUN", SettingReader::Text,
               "internal, set by the runner: the suite runs one case as an isolated case's child"},
    SettingRow{Setting::TagsFile, "VERDICT_TAGS_FILE", SettingReader::Bytes,
               "with --list: where each listed case's tags are written, for test discovery"},
};

constexpr const SettingRow& setting_row(Setting setting) {
    return setting_table[static_cast<std::size_t>(setting)];
}

constexpr std::string_view setting_name(Setting setting) {
    return setting_row(setting).name;
}

// The settings as the environment held them when read: every row of the table at once.
class Settings {
public:
    static Settings read();

    // A Text setting.
    const platform::EnvText& text(Setting setting) const {
        return texts_[static_cast<std::size_t>(setting)];
    }
    // A Text setting set to anything but "0".
    bool other_than_zero(Setting setting) const;
    // A Bytes setting, when set.
    const std::optional<platform::NativeString>& bytes(Setting setting) const {
        return bytes_[static_cast<std::size_t>(setting)];
    }
    // A Bytes setting taken as a path, when set.
    std::optional<std::filesystem::path> path(Setting setting) const;

private:
    std::array<platform::EnvText, setting_table.size()> texts_;
    std::array<std::optional<platform::NativeString>, setting_table.size()> bytes_;
};

// The settings as the process found them: read the first time they are asked for, which the
// process entry does before anything else, and never again. What is read once per process (the
// stack size, the backtrace setting) comes from here; a listing or a run is handed them.
const Settings& process_settings();

} // namespace verdict
