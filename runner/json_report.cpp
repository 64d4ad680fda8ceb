/*
 * Turns each listing or run event into one JSON object on its own line and hands that line to
 * standard output. The reporter methods chain members onto a JsonLine, which holds the whole line
 * in one string until write() closes and sends it. Text values go through the escaper, while
 * numbers and flags are appended bare, with durations and doubles first laid out by seconds_form.
 * The reporter keeps nothing between events, so each line depends only on the arguments of its
 * call. A failed write comes back to the caller as the error of that event.
 */
#include "runner/json_report.hpp"

#include "runner/platform/platform.hpp"
#include "runner/text.hpp"

#include <charconv>

namespace verdict {

namespace {

// escape_json_text, appended to `out`.
void append_json_escaped(std::string& out, std::string_view text);

// Builds one line: "{ ", the members joined by ", ", " }" and a line feed. Members are written
// straight into the line, which is sized for a usual event at once.
class JsonLine {
public:
    JsonLine() {
        line_.reserve(192);
        line_ += '{';
    }
    // For values that need quoting; only the value is escaped, so keys must be plain literals.
    // Returning the line lets calls chain, even on a temporary, which lives until the end of the
    // full expression that calls write().
    JsonLine& text(std::string_view key, std::string_view value) {
        start_member(key);
        line_ += '"';
        append_json_escaped(line_, value);
        line_ += '"';
        return *this;
    }
    JsonLine& count(std::string_view key, std::uint64_t value) {
        return member(key, std::to_string(value));
    }
    JsonLine& flag(std::string_view key, bool value) {
        return member(key, value ? "true" : "false");
    }
    JsonLine& number(std::string_view key, double value) {
        return member(key, seconds_form(value));
    }

    // Closes the object, so it must be the last call on a line and made only once.
    Result<void> write() {
        line_ += " }\n";
        return platform::write_all(platform::StdStream::Out, line_);
    }

    // The value goes in without quotes or escaping, so it must already be valid JSON, such as a
    // number from seconds_form.
    JsonLine& member_raw(std::string_view key, std::string_view value) {
        return member(key, value);
    }

private:
    void start_member(std::string_view key) {
        // A size of 1 means only the opening brace is there, so the first member gets a space and
        // later ones a comma.
        line_ += line_.size() == 1 ? " \"" : ", \"";
        line_ += key;
        line_ += "\": ";
    }
    JsonLine& member(std::string_view key, std::string_view value) {
        start_member(key);
        line_ += value;
        return *this;
    }
    std::string line_;
};

void append_json_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    // Start of the bytes not yet copied. For a"b the quote at index 1 flushes a, appends the
    // escape and moves this to 2; the b is copied after the loop.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, a byte of 0x80 or more would be negative, compare below 0x20 and
        // be escaped; the cast keeps UTF-8 sequences whole.
        auto const byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\' && byte != 0x7F) {
            continue; // the usual byte, copied with its run
        }
        std::string_view escape;
        char numeric[7] = {'\\', 'u', '0', '0', 0, 0, 0};
        switch (byte) {
        case '"':
            escape = "\\\"";
            break;
        case '\\':
            escape = "\\\\";
            break;
        case '\b':
            escape = "\\b";
            break;
        case '\t':
            escape = "\\t";
            break;
        case '\n':
            escape = "\\n";
            break;
        case '\f':
            escape = "\\f";
            break;
        case '\r':
            escape = "\\r";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                numeric[4] = hex[byte >> 4];
                numeric[5] = hex[byte & 0xF];
                escape = std::string_view(numeric, 6);
            }
        }
        if (!escape.empty()) {
            out.append(text.substr(run, i - run));
            out.append(escape);
            run = i + 1;
        }
    }
    // When the last byte was escaped, run equals the size and this appends nothing.
    out.append(text.substr(run));
}

} // namespace

std::string escape_json_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_json_escaped(out, text);
    return out;
}

Result<void> JsonReporter::listing_start() {
    return JsonLine().text("type", "suite").text("event", "discovery").write();
}

// Every member is present for every case: without an ignore message, an empty string is written
// instead of leaving the key out.
Result<void> JsonReporter::case_listed(const CaseDescriptor& descriptor, bool is_benchmark) {
    return JsonLine()
        .text("type", is_benchmark ? "benchmark" : "test")
        .text("event", "discovered")
        .text("name", descriptor.name)
        .flag("ignore", descriptor.ignore)
        .text("ignore_message", descriptor.ignore_message.value_or(""))
        .text("source_path", descriptor.source_path)
        .count("start_line", descriptor.start_line)
        .count("start_col", descriptor.start_col)
        .count("end_line", descriptor.end_line)
        .count("end_col", descriptor.end_col)
        .write();
}

// The total is the sum of tests and benchmarks; the ignored count is reported beside it and not
// added in.
Result<void> JsonReporter::listing_end(const ListingCounts& counts) {
    return JsonLine()
        .text("type", "suite")
        .text("event", "completed")
        .count("tests", counts.tests)
        .count("benchmarks", counts.benchmarks)
        .count("total", counts.tests + counts.benchmarks)
        .count("ignored", counts.ignored)
        .write();
}

std::string seconds_form(double value) {
    // The scientific form gives the fewest significant digits that read back as the value; the
    // fixed form would instead spell out every digit of a large value (1e23 as
    // 99999999999999991611392). The digits are then laid out around the decimal point.
    char text[32];
    auto const written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    std::string_view const form(text, static_cast<std::size_t>(written.ptr - text));
    std::size_t const e = form.find('e');
    if (e == std::string_view::npos) {
        return std::string(form); // inf or nan
    }
    std::string out;
    std::string digits;
    for (char const c : form.substr(0, e)) {
        if (c == '-') {
            out += c;
        } else if (c != '.') {
            // Dropping the point leaves bare digits: 0.0015 arrives as 1.5e-03 and gives 15.
            digits += c;
        }
    }
    int exponent = 0;
    std::string_view exponent_text = form.substr(e + 1);
    // from_chars accepts a minus sign but not a plus, and would leave the exponent at 0.
    if (exponent_text.front() == '+') {
        exponent_text.remove_prefix(1);
    }
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    // Where the decimal point stands, counted in digits from the first.
    long const point = 1L + exponent;
    auto const size = static_cast<long>(digits.size());
    // Three layouts. Digits 15 with exponent -3 put the point at -2, giving 0. then two zeros then
    // 15. Digit 2 with exponent 3 puts it at 4, past the digits, so three zeros follow: 2000.
    // Digits 125 with exponent 1 put it at 2, inside them: 12.5.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= size) {
        out += digits;
        out.append(static_cast<std::size_t>(point - size), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

// Whole seconds and the remainder are converted separately, so a long duration's full nanosecond
// count need not fit a double's 53 bits: 1.5 s is 1 + 500000000 / 1e9.
std::string seconds_form(Duration duration) {
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    auto const nanoseconds = duration - seconds;
    return seconds_form(static_cast<double>(seconds.count()) +
                        static_cast<double>(nanoseconds.count()) / 1e9);
}

Result<void> JsonReporter::run_start(std::uint64_t count,
                                     std::optional<std::uint64_t> shuffle_seed) {
    // A named line, because the seed member is added only when there is a seed.
    JsonLine line;
    line.text("type", "suite").text("event", "started").count("test_count", count);
    if (shuffle_seed) {
        line.count("shuffle_seed", *shuffle_seed);
    }
    return line.write();
}

Result<void> JsonReporter::case_start(const CaseDescriptor& descriptor) {
    return JsonLine()
        .text("type", "test")
        .text("event", "started")
        .text("name", descriptor.name)
        .write();
}

Result<void> JsonReporter::case_timeout(const CaseDescriptor& descriptor) {
    return JsonLine()
        .text("type", "test")
        .text("event", "timeout")
        .text("name", descriptor.name)
        .write();
}

Result<void> JsonReporter::case_result(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                                       std::optional<Duration> exec_time,
                                       const CapturedOutput& output, const RunCounters& counters) {
    // A benchmark result gets its own shape and returns here: no event member, and type "bench"
    // where the listing says "benchmark".
    if (auto const* bench = std::get_if<BenchmarkResult>(&outcome)) {
        auto const& summary = bench->measurement.summary;
        JsonLine line;
        line.text("type", "bench")
            .text("name", descriptor.name)
            .number("median", summary.median)
            .number("deviation", summary.max - summary.min);
        // Zero throughput leaves the member out.
        if (bench->measurement.throughput != 0) {
            line.count("mib_per_second", bench->measurement.throughput);
        }
        return line.write();
    }
    bool const passed = std::holds_alternative<Passed>(outcome);
    bool const ignored = std::holds_alternative<Ignored>(outcome);
    JsonLine line;
    // Any outcome that is neither passed nor ignored is reported as failed, the time limit
    // included.
    line.text("type", "test")
        .text("name", descriptor.name)
        .text("event", passed    ? "ok"
                       : ignored ? "ignored"
                                 : "failed");
    if (exec_time && !ignored) {
        line.member_raw("exec_time", seconds_form(*exec_time));
    }
    // Output of a passed case appears only when asked for; any other outcome shows whatever was
    // captured. Decoding it lossily first keeps the line valid UTF-8, since the escaper copies
    // high bytes unchanged.
    if (!output.empty() && (!passed || counters.show_output)) {
        line.text("stdout", lossy_utf8(output));
    }
    if (auto const* failed = std::get_if<FailedWithMessage>(&outcome)) {
        line.text("message", failed->message);
    } else if (std::holds_alternative<TimeLimitExceeded>(outcome)) {
        line.text("reason", "time limit exceeded");
    } else if (ignored && descriptor.ignore_message) {
        line.text("message", *descriptor.ignore_message);
    }
    return line.write();
}

// The error means the summary could not be written; a run with failed cases is a successful result
// holding false. A missing execution time is written as 0.
Result<bool> JsonReporter::run_end(const RunCounters& counters) {
    auto const written =
        JsonLine()
            .text("type", "suite")
            .text("event", counters.failed == 0 ? "ok" : "failed")
            .count("passed", counters.passed)
            .count("failed", counters.failed)
            .count("ignored", counters.ignored)
            .count("measured", counters.measured)
            .count("filtered_out", counters.filtered_out)
            .member_raw("exec_time", seconds_form(counters.exec_time.value_or(Duration{})))
            .write();
    if (!written) {
        return written.error();
    }
    return counters.failed == 0;
}

} // namespace verdict
