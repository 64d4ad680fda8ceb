// Benchmark figures as text: any double and any measurement format without a fault; a finite
// non-negative value below 10^18 is written in comma-separated groups of three (the first holding
// everything above the billions) with two decimals and reads back within rounding; the result
// line has its fixed shape.

#include "runner/bench/bench.hpp"
#include "support.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace {

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint64_t word() {
        std::uint8_t buffer[8] = {};
        std::size_t const taken = std::min<std::size_t>(8, size_);
        if (taken > 0) {
            std::memcpy(buffer, data_, taken);
            data_ += taken;
            size_ -= taken;
        }
        std::uint64_t value = 0;
        std::memcpy(&value, buffer, sizeof value);
        return value;
    }

    // Every double, NaNs and infinities included, and often enough the small and exact ones
    // bench results are made of.
    double number() {
        std::uint64_t const raw = word();
        switch (raw & 3) {
        case 0:
            return std::bit_cast<double>(word());
        case 1:
            return static_cast<double>(word()) / 100; // hundredths, up to about 1.8e17
        case 2:
            return std::ldexp(static_cast<double>(word()), -static_cast<int>(raw >> 2 & 0x3F));
        default:
            return static_cast<double>(word() % 1'000'000'000'000'000'000u) +
                   static_cast<double>(raw >> 8 & 0xFFFF) / 65536;
        }
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The grouped form of a value in range: groups of three after the first (which has one to three
// digits and no leading zero unless it is all there is), then two decimals. The last group may be
// "1000" with ".00": a remainder that rounds up is not carried into the group before (on
// purpose, see group_thousands).
void check_grouped(double value, std::string_view text) {
    std::size_t const point = text.find('.');
    FUZZ_CHECK(point != std::string_view::npos);
    std::string_view const decimals = text.substr(point + 1);
    FUZZ_CHECK(decimals.size() == 2 && all_digits(decimals));

    std::vector<std::string_view> groups;
    std::string_view whole = text.substr(0, point);
    for (std::size_t comma; (comma = whole.find(',')) != std::string_view::npos;) {
        groups.push_back(whole.substr(0, comma));
        whole.remove_prefix(comma + 1);
    }
    groups.push_back(whole);

    unsigned __int128 hundredths = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        std::string_view const group = groups[i];
        FUZZ_CHECK(all_digits(group));
        bool const carried_last = i + 1 == groups.size() && group == "1000" && decimals == "00";
        if (i == 0) {
            // Above the billions there are no more groups: the first holds all of it.
            FUZZ_CHECK((group.size() <= 3 || carried_last || value >= 1e12));
            FUZZ_CHECK((group[0] != '0' || groups.size() == 1));
        } else {
            FUZZ_CHECK((group.size() == 3 || carried_last));
        }
        unsigned group_value = 0;
        for (char const c : group) {
            group_value = group_value * 10 + static_cast<unsigned>(c - '0');
        }
        hundredths = hundredths * 1000 + group_value;
    }
    hundredths = hundredths * 100 + static_cast<unsigned>((decimals[0] - '0') * 10) +
                 static_cast<unsigned>(decimals[1] - '0');

    // Within half a hundredth of the value. The whole part of a double below 10^18 and its
    // fraction are exact; only the fraction's scaling rounds, far below the tolerance.
    double const whole_part = std::floor(value);
    auto const whole_hundredths = static_cast<unsigned __int128>(whole_part) * 100;
    FUZZ_CHECK(hundredths + 1 >= whole_hundredths && hundredths <= whole_hundredths + 101);
    long double const above_whole = static_cast<long double>(
        static_cast<__int128>(hundredths) - static_cast<__int128>(whole_hundredths));
    long double const fraction = static_cast<long double>(value - whole_part) * 100;
    FUZZ_CHECK(std::fabs(above_whole - fraction) <= 0.5L + 1e-9L);
}

bool in_grouped_range(double value) {
    return std::isfinite(value) && !std::signbit(value) && value < 1e18;
}

std::string grouped(double value) {
    std::string text = verdict::group_thousands(value);
    FUZZ_CHECK(!text.empty());
    FUZZ_CHECK(text.find(' ') == std::string::npos);
    if (in_grouped_range(value)) {
        check_grouped(value, text);
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes bytes(data, size);
    verdict::BenchMeasurement measurement;
    measurement.summary.median = bytes.number();
    measurement.summary.min = bytes.number();
    measurement.summary.max = bytes.number();
    measurement.summary.sum = bytes.number();
    std::uint64_t const raw_throughput = bytes.word();
    // Often none, as for a benchmark that declares no bytes.
    measurement.throughput = raw_throughput & 1 ? raw_throughput >> 1 : 0;

    std::string const median = grouped(measurement.summary.median);
    std::string const spread = grouped(measurement.summary.max - measurement.summary.min);
    grouped(measurement.summary.min);

    // "<median right-aligned in 14> ns/iter (+/- <spread>)" and " = N MB/s" with a throughput.
    std::string const line = verdict::format_bench_result(measurement);
    constexpr std::string_view middle = " ns/iter (+/- ";
    std::size_t const at = line.find(middle);
    FUZZ_CHECK(at != std::string::npos);
    std::string_view const field = std::string_view(line).substr(0, at);
    FUZZ_CHECK(field.size() == std::max<std::size_t>(14, median.size()));
    FUZZ_CHECK(field.substr(field.size() - median.size()) == median);
    FUZZ_CHECK(field.find_first_not_of(' ') == field.size() - median.size());

    std::string_view rest = std::string_view(line).substr(at + middle.size());
    FUZZ_CHECK(rest.starts_with(spread + ")"));
    rest.remove_prefix(spread.size() + 1);
    if (measurement.throughput == 0) {
        FUZZ_CHECK(rest.empty());
    } else {
        FUZZ_CHECK(rest.starts_with(" = ") && rest.ends_with(" MB/s"));
        std::string_view const rate = rest.substr(3, rest.size() - 3 - 5);
        FUZZ_CHECK(all_digits(rate) && (rate == "0" || rate[0] != '0'));
        std::uint64_t value = 0;
        for (char const c : rate) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        FUZZ_CHECK(value == measurement.throughput);
    }
    return 0;
}
