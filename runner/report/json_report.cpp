/*
 * Writes each listing or run event as a JSON object on a line of its own. A small builder gathers
 * the members of one event in a string and sends the finished line to standard output, so the
 * reporter keeps no state between calls. Text values are escaped on the way in, while numbers and
 * flags go in as they are. A result carries the case's output with it, and the suite's closing
 * event comes last, after the lines for cases that failed once their result was out.
 */
#include "runner/report/json_report.hpp"

#include "runner/platform/files.hpp"
#include "runner/report/json_text.hpp"
#include "runner/report/numbers.hpp"
#include "runner/util/text.hpp"

namespace verdict {

namespace {

// Builds one line: "{ ", the members joined by ", ", " }" and a line feed. Members are written
// straight into the line, which is sized for a usual event at once.
class JsonLine {
public:
    JsonLine() {
        line_.reserve(192);
        line_ += '{';
    }
    // Only the value is escaped, not the key, so keys must be plain literals. The value is copied
    // into the line before the call returns, which makes temporaries fine as arguments.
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

    // Adds the closing brace to the line itself, so it must be the last call on a builder and be
    // made only once.
    Result<void> write() {
        line_ += " }\n";
        return platform::write_all(platform::StdStream::Out, line_);
    }

    // The value goes in without quotes or escaping and must already be valid JSON, such as a
    // formatted number. Strings belong in text.
    JsonLine& member_raw(std::string_view key, std::string_view value) {
        return member(key, value);
    }

private:
    void start_member(std::string_view key) {
        // A size of 1 means the line holds just the opening brace, so the first member gets no
        // comma. Two members give { "type": "suite", "event": "discovery" }.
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

} // namespace

Result<void> JsonReporter::listing_start() {
    return JsonLine().text("type", "suite").text("event", "discovery").write();
}

// The ignore_message member is present for every case: without a message it is an empty string, so
// readers need the ignore flag to tell whether the case is ignored.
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

// The ignored count is reported beside the total and not added to it: 5 tests and 2 benchmarks
// with 1 ignored give a total of 7.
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

Result<void> JsonReporter::run_start(std::uint64_t count,
                                     std::optional<std::uint64_t> shuffle_seed) {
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
    // Benchmarks have a line of their own shape, without event, exec_time or stdout. The deviation
    // is the full spread of the samples: a minimum of 90 and a maximum of 110 give 20. A
    // throughput of 0 leaves its member out.
    if (auto const* bench = std::get_if<BenchmarkResult>(&outcome)) {
        auto const& summary = bench->measurement.summary;
        JsonLine line;
        line.text("type", "bench")
            .text("name", descriptor.name)
            .number("median", summary.median)
            .number("deviation", summary.max - summary.min);
        if (bench->measurement.throughput != 0) {
            line.count("mib_per_second", bench->measurement.throughput);
        }
        return line.write();
    }
    bool const passed = std::holds_alternative<Passed>(outcome);
    bool const ignored = std::holds_alternative<Ignored>(outcome);
    JsonLine line;
    // Whatever is neither passed nor ignored counts as "failed", time limit failures included; the
    // members added below tell the kinds apart.
    line.text("type", "test")
        .text("name", descriptor.name)
        .text("event", passed    ? "ok"
                       : ignored ? "ignored"
                                 : "failed");
    if (exec_time && !ignored) {
        line.member_raw("exec_time", seconds_form(*exec_time));
    }
    // Output of a case that did not pass is included whenever there is some, that of a passing
    // case only if asked for. The lossy form is needed because captured bytes may not be UTF-8,
    // which JSON text has to be.
    if (!output.empty() && (!passed || counters.show_output)) {
        line.text("stdout", lossy_utf8(output));
    }
    // At most one of these members is added. A plain Failed outcome adds none, and "message" holds
    // either the failure's text or the reason for ignoring, depending on the event.
    if (auto const* failed = std::get_if<FailedWithMessage>(&outcome)) {
        line.text("message", failed->message);
    } else if (std::holds_alternative<TimeLimitExceeded>(outcome)) {
        line.text("reason", "time limit exceeded");
    } else if (ignored && descriptor.ignore_message) {
        line.text("message", *descriptor.ignore_message);
    }
    return line.write();
}

// Stops at the first failed write, when the lines of earlier cases are already out. An empty list
// writes nothing and succeeds.
Result<void> JsonReporter::cases_not_run(const std::vector<const CaseDescriptor*>& cases,
                                         const std::string& reason) {
    for (auto const* descriptor : cases) {
        auto written = JsonLine()
                           .text("type", "test")
                           .text("event", "not_run")
                           .text("name", descriptor->name)
                           .text("reason", reason)
                           .write();
        if (!written) {
            return written;
        }
    }
    return {};
}

Result<bool> JsonReporter::run_end(const RunCounters& counters) {
    for (auto const& failed : counters.failed_after_result) {
        // After its "ok" line: a line of its own, which the suite's "failed" follows.
        JsonLine line;
        line.text("type", "test")
            .text("event", "failed_after_result")
            .text("name", failed.name)
            .text("message", failed_after_result_text);
        if (!failed.reports.empty()) {
            line.text("stdout", lossy_utf8(failed.reports));
        }
        if (auto written = line.write(); !written) {
            return written.error();
        }
    }
    // Follows the loop above so that the suite's event closes the stream. A run without a recorded
    // duration reports a zero exec_time, which keeps the member present in every such line.
    auto const written =
        JsonLine()
            .text("type", "suite")
            .text("event", counters.run_failed() ? "failed" : "ok")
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
    // False stands for a run that failed but was fully reported; a failed write has already
    // returned as an error.
    return !counters.run_failed();
}

} // namespace verdict
