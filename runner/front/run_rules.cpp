/*
 * Settles how a run is carried out: the order of the cases, the number of workers, the time limits
 * and the stack size. A chosen seed goes into shuffled_positions, which mixes it with a hash of
 * the case keys and returns indices, leaving the moving of items to its caller. The settings are
 * read as text and parsed here. A malformed worker count or time threshold ends in fatal_stop,
 * while an unparsable stack size falls back to the default.
 */
#include "runner/front/run_rules.hpp"

#include "runner/case/fatal_stop.hpp"
#include "runner/platform/system.hpp"
#include "runner/util/decimal.hpp"
#include "runner/util/siphash.hpp"

#include <algorithm>

namespace verdict {

namespace {

// Appends the value as eight bytes, lowest first. Shifting rather than copying memory gives the
// same bytes on every processor, which the repeatable order depends on: 258 becomes 02 01 and six
// zero bytes.
void feed_integer(std::string& bytes, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Unknown leaves the switch for the fixed 60 and 120 second limits, which no option changes.
TimeThreshold threshold_of(const TimeOptions& options, CaseKind kind) {
    switch (kind) {
    case CaseKind::Unit:
        return options.unit;
    case CaseKind::Integration:
        return options.integration;
    case CaseKind::Doc:
        return options.doc;
    case CaseKind::Unknown:
        break;
    }
    return {std::chrono::seconds(60), std::chrono::seconds(120)};
}

} // namespace

std::optional<std::uint64_t> choose_shuffle_seed(std::optional<std::uint64_t> shuffle_seed,
                                                 bool shuffle) {
    // A given seed wins even when shuffle is false.
    if (shuffle_seed) {
        return shuffle_seed;
    }
    if (!shuffle) {
        return std::nullopt;
    }
    auto const since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // Must come before the casts to unsigned below, which would turn a negative count into a huge
    // one.
    if (since_epoch < std::chrono::system_clock::duration::zero()) {
        fatal_stop("Failed to get system time: the clock reads earlier than 1970",
                   SourceHere::current());
    }
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    // Only the part below one second is left here, so 1.5 s gives 1 * 1,000,000,000 + 500,000,000.
    auto const nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    // Unsigned arithmetic wraps, which keeps the seed to 64 bits.
    return static_cast<std::uint64_t>(seconds.count()) * 1'000'000'000u +
           static_cast<std::uint64_t>(nanoseconds.count());
}

std::vector<std::size_t> shuffled_positions(std::uint64_t seed,
                                            const std::vector<ShuffleKey>& keys) {
    std::string names;
    // The bytes fed from here on, and their sequence, decide the hash; changing any of them
    // changes the order an existing seed gives.
    feed_integer(names, keys.size());
    for (auto const& key : keys) {
        feed_integer(names, 2);
        names += key.name;
        // Marks where a name ends. UTF-8 text never contains this byte, so the names "ab", "c" and
        // "a", "bc" feed different bytes.
        names += '\xFF';
        feed_integer(names, key.padded ? 1 : 0);
    }
    std::uint64_t const names_hash = siphash13(names);

    std::vector<std::size_t> positions(keys.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        positions[i] = i;
    }
    std::uint64_t state = seed;
    std::size_t const n = positions.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::string block;
        feed_integer(block, state);
        feed_integer(block, names_hash);
        // Each step hashes the previous state with the names' hash, so one seed yields a whole
        // chain of draws.
        state = siphash13(block);
        // Picks from the positions not yet settled, i to n - 1. The divisor is at least 1 inside
        // the loop. With n = 5, i = 2 and state 10, 10 % 3 = 1 gives j = 3.
        std::size_t const j = i + static_cast<std::size_t>(state % (n - i));
        std::swap(positions[i], positions[j]);
    }
    return positions;
}

std::uint64_t default_worker_count(const Settings& settings) {
    auto const& setting = settings.text(Setting::ThreadCount);
    if (setting.is_set()) {
        auto const count = parse_unsigned_decimal(setting.value);
        if (!count || count.value() == 0) {
            fatal_stop(std::string(setting_name(Setting::ThreadCount)) + " is `" + setting.value +
                           "`, should be a positive integer.",
                       SourceHere::current());
        }
        return count.value();
    }
    unsigned const processors = platform::available_processors();
    // A processor count of 0 still yields one worker.
    return processors == 0 ? 1 : processors;
}

TimeThreshold read_time_threshold(const Settings& settings, Setting which, TimeThreshold fallback) {
    auto const& value = settings.text(which);
    if (!value.is_set()) {
        return fallback;
    }
    std::string const name(setting_name(which));
    // Splits at the first comma only, so everything after it is parsed as the critical time.
    std::size_t const comma = value.value.find(',');
    if (comma == std::string::npos) {
        fatal_stop("Duration variable " + name +
                       " expected to have 2 numbers separated by comma, but got " + value.value,
                   SourceHere::current());
    }
    auto const milliseconds = [&](std::string const& part) {
        auto const parsed = parse_unsigned_decimal(part);
        if (!parsed) {
            fatal_stop("Duration value in variable " + name +
                           " is expected to be a number, but got " + part,
                       SourceHere::current());
        }
        return parsed.value();
    };
    std::uint64_t const warn = milliseconds(value.value.substr(0, comma));
    std::uint64_t const critical = milliseconds(value.value.substr(comma + 1));
    // Equal times pass. The later clamp keeps this order, so warn never exceeds critical in the
    // result.
    if (warn > critical) {
        fatal_stop("Test execution warn time should be less or equal to the critical time",
                   SourceHere::current());
    }
    // Milliseconds beyond what a duration holds are clamped rather than wrapped.
    constexpr std::uint64_t most = static_cast<std::uint64_t>(Duration::max().count()) / 1'000'000;
    // Clamping first lets both the signed cast and the multiplication to nanoseconds fit.
    auto const duration = [&](std::uint64_t ms) {
        return std::chrono::duration_cast<Duration>(
            std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, most))));
    };
    return {duration(warn), duration(critical)};
}

Duration warn_time(const TimeOptions& options, const CaseDescriptor& descriptor) {
    return threshold_of(options, descriptor.case_kind).warn;
}

Duration critical_time(const TimeOptions& options, const CaseDescriptor& descriptor) {
    return threshold_of(options, descriptor.case_kind).critical;
}

std::size_t worker_stack_size() {
    // Computed on the first call and kept, so a later change of the setting has no effect.
    static std::size_t const size = [] {
        auto const& setting = process_settings().text(Setting::StackSize);
        if (setting.is_set()) {
            // Text that does not parse falls through to the 2 MiB below. A setting of 1000 parses
            // and is raised to 131,072 bytes.
            if (auto const bytes = parse_unsigned_decimal(setting.value)) {
                // The runner's own frames on a worker (a tool started and read, a home removed, a
                // failure reported with its backtrace) were measured at up to 24 KiB; below that
                // the run crashed outside any case. (Windows rounds a stack up to 1 MiB itself.)
                return static_cast<std::size_t>(
                    std::max<std::uint64_t>(bytes.value(), least_worker_stack));
            }
        }
        return std::size_t{2} << 20;
    }();
    return size;
}

} // namespace verdict
