/*
 * Opens the log file when the options name one and builds the lines that go into it, one for a
 * listed case and one for a completed case. The line builders only return text, each with its line
 * end, and leave the writing to the caller.
 */
#include "runner/report/log_file.hpp"

#include "runner/bench/bench.hpp"
#include "runner/report/numbers.hpp"

namespace verdict {

Result<std::optional<ReportFile>> open_log_file(const RunnerOptions& options) {
    if (!options.logfile) {
        // An empty optional is a success meaning that no log was asked for; a file that could not
        // be created comes back as an error instead.
        return std::optional<ReportFile>();
    }
    auto created = ReportFile::create(*options.logfile);
    if (!created) {
        return std::move(created).error();
    }
    return std::optional<ReportFile>(std::move(created).value());
}

std::string listing_log_line(const CaseDescriptor& descriptor, bool is_benchmark) {
    std::string line = is_benchmark ? "benchmark " : "test ";
    line += descriptor.name;
    line += '\n';
    return line;
}

std::string run_log_line(const CompletedCase& completed) {
    std::string line;
    std::visit(
        [&](const auto& outcome) {
            using Kind = std::decay_t<decltype(outcome)>;
            if constexpr (std::is_same_v<Kind, Passed>) {
                line = "ok";
            } else if constexpr (std::is_same_v<Kind, Failed>) {
                line = "failed";
            } else if constexpr (std::is_same_v<Kind, FailedWithMessage>) {
                line = "failed: " + outcome.message;
            } else if constexpr (std::is_same_v<Kind, Ignored>) {
                line = completed.descriptor.ignore_message
                           ? "ignored: " + *completed.descriptor.ignore_message
                           : "ignored";
            } else if constexpr (std::is_same_v<Kind, BenchmarkResult>) {
                line = format_bench_result(outcome.measurement);
            } else {
                line = "failed (time limit exceeded)";
            }
        },
        completed.outcome);
    line += ' ';
    line += completed.descriptor.name;
    if (completed.exec_time) {
        // Three decimals: 512 ms is written as " <0.512s>", and the line of a case without a time
        // ends at its name.
        line += " <" + seconds_text(*completed.exec_time, 3) + ">";
    }
    line += '\n';
    return line;
}

} // namespace verdict
