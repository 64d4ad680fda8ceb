/*
 * Turns the events of a listing or a run into text on standard output, in one form with a line per
 * case and a shorter form with a mark per case. Both send their text through one writer, which
 * passes it on at once or holds a case's line until it is complete. A run opens with the number of
 * cases, goes on with starts and results, and closes with the kept outputs and the summary. The
 * worker count decides whether a name goes out at the start of its case or with its result. Write
 * errors are handed back separately from the verdict of the run.
 */
#include "runner/report/console_report.hpp"

#include "runner/case/capture.hpp"
#include "runner/report/numbers.hpp"
#include "runner/util/text.hpp"

#include <algorithm>
#include <deque>
#include <string>

namespace verdict {

namespace {

using platform::Colour;

std::string listed_line(const CaseDescriptor& descriptor, bool is_benchmark) {
    return descriptor.name + (is_benchmark ? ": benchmark\n" : ": test\n");
}

// Zero takes the plural too: 0 gives "0 tests", 1 gives "1 test" and 2 gives "2 tests". The word
// passed in must be one whose plural is a plain s.
std::string count_part(std::uint64_t count, std::string_view singular) {
    std::string part = std::to_string(count) + " " + std::string(singular);
    if (count != 1) {
        part += 's';
    }
    return part;
}

// Two cases with seed 7 give "running 2 tests (shuffle seed: 7)"; without a seed the bracket is
// left out. The leading line break sets the line off from whatever was printed before.
std::string running_line(std::uint64_t count, std::optional<std::uint64_t> shuffle_seed) {
    std::string line = "\nrunning " + std::to_string(count) + (count == 1 ? " test" : " tests");
    if (shuffle_seed) {
        line += " (shuffle seed: " + std::to_string(*shuffle_seed) + ")";
    }
    return line + "\n";
}

} // namespace

// An explicit choice returns from inside the switch, so Always wins over both NO_COLOR and the
// terminal check. Only Auto reaches the tests below it.
bool colour_wanted(const RunnerOptions& options, const Settings& settings) {
    switch (options.color) {
    case ColorChoice::Always:
        return true;
    case ColorChoice::Never:
        return false;
    case ColorChoice::Auto:
        break;
    }
    // The common convention: NO_COLOR set and not empty turns colour off unless asked for.
    if (settings.bytes(Setting::NoColor)) {
        return false;
    }
    return !options.no_capture && platform::is_terminal(platform::StdStream::Out);
}

// A null terminal_ is the plain mode. The other methods test this pointer and not the wish for
// colour, so a request that yields no terminal falls back to plain text.
ConsoleWriter::ConsoleWriter(bool use_colour)
    : terminal_(use_colour ? platform::open_colour_terminal() : nullptr) {}

// While a line is held nothing is sent, so success here only means the text was stored. A failure
// to send it comes out of end_line.
Result<void> ConsoleWriter::write(std::string_view text) {
    if (holding_) {
        line_ += text;
        return {};
    }
    // What cases printed uncaptured comes first, as they printed it.
    flush_standard_streams();
    return platform::write_all(platform::StdStream::Out, text);
}

Result<void> ConsoleWriter::write_pieces(std::span<const std::string_view> pieces) {
    if (holding_) {
        for (auto const& piece : pieces) {
            line_ += piece;
        }
        return {};
    }
    flush_standard_streams();
    return platform::write_all_pieces(platform::StdStream::Out, pieces);
}

// Without a terminal the colour is dropped and the text goes through write, which puts it in its
// right place in a held line. With a terminal it is sent directly, after the same flush that write
// does.
Result<void> ConsoleWriter::write_coloured(std::string_view text, Colour colour) {
    if (!terminal_) {
        return write(text);
    }
    flush_standard_streams();
    return terminal_->write_coloured(text, colour);
}

// Holding stays off when there is a terminal, because write_coloured sends its text straight
// there: plain pieces kept back would come out after the coloured ones they belong in front of.
void ConsoleWriter::begin_line() {
    holding_ = !terminal_;
}

Result<void> ConsoleWriter::end_line() {
    // Must come before the call to write, which would otherwise append the line to itself and send
    // nothing.
    holding_ = false;
    if (line_.empty()) {
        return {};
    }
    auto const written = write(line_);
    // Cleared after a failed write as well, so that the old text does not turn up in front of the
    // next case's line.
    line_.clear();
    return written;
}

ConsoleReporter::ConsoleReporter(bool use_colour, std::size_t max_name_width, bool several_workers)
    : out_(use_colour), max_name_width_(max_name_width), several_workers_(several_workers) {}

Result<void> ConsoleReporter::run_start(std::uint64_t count,
                                        std::optional<std::uint64_t> shuffle_seed) {
    return out_.write(running_line(count, shuffle_seed));
}

// The 60 is fixed wording. Nothing is measured here, so the caller's limit and this text have to
// be changed together.
Result<void> ConsoleReporter::case_timeout(const CaseDescriptor& descriptor) {
    return out_.write("test " + descriptor.name + " has been running for over 60 seconds\n");
}

Result<void> ConsoleReporter::write_name_piece(const CaseDescriptor& descriptor) {
    std::string& piece = piece_;
    piece.assign("test ");
    piece += descriptor.name;
    // The 5 is the length of "test ", so it is the name alone that is padded to max_name_width_.
    // With a width of 6, the name "ab" makes 7 characters, filled up to 11. The size test is
    // needed because resize would cut a longer name short.
    if (descriptor.name_padded && piece.size() < 5 + max_name_width_) {
        piece.resize(5 + max_name_width_, ' ');
    }
    // "should panic", "compile fail" and "compile" are part of the format, whatever the marks'
    // names in the source.
    std::string_view mode;
    // An ignored case shows no mode. For the others the first match wins: a case with both an
    // expected failure and build_only reads "test NAME - should panic ... ".
    if (!descriptor.ignore) {
        if (descriptor.expected_failure.kind != ExpectedFailure::Kind::None) {
            mode = "should panic";
        } else if (descriptor.expects_build_failure) {
            mode = "compile fail";
        } else if (descriptor.build_only) {
            mode = "compile";
        }
    }
    if (!mode.empty()) {
        piece += " - ";
        piece += mode;
    }
    piece += " ... ";
    return out_.write(piece);
}

// The heading is printed twice: before the output blocks and again before the list of names, even
// when no case has output. Blocks keep the order of the entries, while the names are sorted. A
// case without output gets no block but is still listed by name.
Result<void> ConsoleReporter::write_result_section(std::string_view title,
                                                   const std::vector<CaseWithOutput>& entries) {
    // The outputs are written where they are kept; only the texts around them are made here,
    // and an output that is not UTF-8 is copied in its lossy form.
    // Outputs set aside in a scratch file are read back between the writes of the others.
    std::deque<std::string> made;
    std::vector<std::string_view> pieces;
    std::string heading = "\n";
    heading += title;
    heading += ":\n";
    pieces.push_back(heading);
    bool any_block = false;
    for (auto const& entry : entries) {
        if (entry.output.empty()) {
            continue;
        }
        // Each block ends with a line break, written before the next block or the names.
        std::string& head = made.emplace_back("\n---- ");
        head += entry.descriptor.name;
        head += " stdout ----\n";
        any_block = true;
        // The view is taken only once the head is complete, since a later append could move the
        // string's text and leave the view pointing at freed memory.
        pieces.push_back(head);
        if (std::string const* held = entry.output.held()) {
            pieces.push_back(is_valid_utf8(*held) ? std::string_view(*held)
                                                  : made.emplace_back(lossy_utf8(*held)));
            continue;
        }
        // This output is not in memory and is written piece by piece as it is read. All that was
        // gathered so far, its own head included, has to leave first to keep the order.
        auto written = out_.write_pieces(pieces);
        if (written) {
            written = entry.output.read_back(
                [this](std::string_view piece) { return out_.write(piece); });
        }
        if (!written) {
            return written;
        }
        // These pieces have been sent and would be printed again by the next write. The views and
        // the strings they point into are dropped together.
        pieces.clear();
        made.clear();
    }
    std::vector<std::string_view> names;
    names.reserve(entries.size());
    for (auto const& entry : entries) {
        names.push_back(entry.descriptor.name);
    }
    std::sort(names.begin(), names.end());
    // The extra line break ends the last output block. Without a block, the break that the heading
    // starts with is enough.
    std::string& listed = made.emplace_back(any_block ? "\n" : "");
    listed += heading;
    for (auto const& name : names) {
        listed += "    ";
        listed += name;
        listed += '\n';
    }
    pieces.push_back(listed);
    return out_.write_pieces(pieces);
}

// The verdict word is written on its own because it alone is coloured. The result reads like "test
// result: ok. 3 passed; 0 failed; 1 ignored; ...", with the duration added only when one was
// recorded.
Result<void> ConsoleReporter::write_summary(const RunCounters& counters) {
    if (auto written = out_.write("\ntest result: "); !written) {
        return written;
    }
    auto const word = !counters.run_failed() ? out_.write_coloured("ok", Colour::Green)
                                             : out_.write_coloured("FAILED", Colour::Red);
    if (!word) {
        return word;
    }
    std::string text = ". " + std::to_string(counters.passed) + " passed; " +
                       std::to_string(counters.failed) + " failed; " +
                       std::to_string(counters.ignored) + " ignored; " +
                       std::to_string(counters.measured) + " measured; " +
                       std::to_string(counters.filtered_out) + " filtered out";
    if (counters.exec_time) {
        text += "; finished in " + seconds_text(*counters.exec_time, 2);
    }
    text += "\n\n";
    text += not_run_;
    return out_.write(text);
}

// Only stores the text, which write_summary prints after the counts, so the call has to come
// before run_end. Two cases give "2 tests not run: " and the reason; an empty list leaves the
// stored text as it was.
Result<void> ConsoleReporter::cases_not_run(const std::vector<const CaseDescriptor*>& cases,
                                            const std::string& reason) {
    if (!cases.empty()) {
        not_run_ = count_part(cases.size(), "test") + " not run: " + reason + "\n";
    }
    return {};
}

Result<void> ConsoleReporter::write_bench_result(const BenchmarkResult& result) {
    if (auto written = out_.write_coloured("bench", Colour::Cyan); !written) {
        return written;
    }
    return out_.write(": " + format_bench_result(result.measurement) + "\n");
}

PrettyReporter::PrettyReporter(bool use_colour, std::size_t max_name_width, bool several_workers,
                               std::optional<TimeOptions> time_options)
    : ConsoleReporter(use_colour, max_name_width, several_workers),
      time_options_(std::move(time_options)) {}

Result<void> PrettyReporter::listing_start() {
    return {};
}

Result<void> PrettyReporter::case_listed(const CaseDescriptor& descriptor, bool is_benchmark) {
    return out_.write(listed_line(descriptor, is_benchmark));
}

// The blank line separates the totals from the listed cases, so an empty listing goes without it
// and gives just "0 tests, 0 benchmarks".
Result<void> PrettyReporter::listing_end(const ListingCounts& counts) {
    std::string text;
    if (counts.tests != 0 || counts.benchmarks != 0) {
        text += '\n';
    }
    text +=
        count_part(counts.tests, "test") + ", " + count_part(counts.benchmarks, "benchmark") + "\n";
    return out_.write(text);
}

// With one worker the name goes out before the case runs and shows which one is under way. With
// several, other results could land between a name and its own result, so write_case_line writes
// both together.
Result<void> PrettyReporter::case_start(const CaseDescriptor& descriptor) {
    if (several_workers_) {
        return {};
    }
    return write_name_piece(descriptor);
}

Result<void> PrettyReporter::case_result(const CaseDescriptor& descriptor,
                                         const CaseOutcome& outcome,
                                         std::optional<Duration> exec_time, const CapturedOutput&,
                                         const RunCounters&) {
    out_.begin_line();
    auto const written = write_case_line(descriptor, outcome, exec_time);
    // Called even when a piece failed, since the writer would otherwise go on holding and swallow
    // later output. The earlier error is the one returned.
    auto const sent = out_.end_line();
    return written ? sent : written;
}

Result<void> PrettyReporter::write_case_line(const CaseDescriptor& descriptor,
                                             const CaseOutcome& outcome,
                                             std::optional<Duration> exec_time) {
    if (several_workers_) {
        if (auto written = write_name_piece(descriptor); !written) {
            return written;
        }
    }
    Result<void> word;
    if (std::holds_alternative<Passed>(outcome)) {
        word = out_.write_coloured("ok", Colour::Green);
    } else if (std::holds_alternative<Failed>(outcome) ||
               std::holds_alternative<FailedWithMessage>(outcome)) {
        word = out_.write_coloured("FAILED", Colour::Red);
    } else if (std::holds_alternative<Ignored>(outcome)) {
        word =
            out_.write_coloured(descriptor.ignore_message ? "ignored, " + *descriptor.ignore_message
                                                          : std::string("ignored"),
                                Colour::Yellow);
    } else if (auto const* bench = std::get_if<BenchmarkResult>(&outcome)) {
        // Leaves early because the benchmark text brings its own line break; a benchmark therefore
        // gets no time suffix.
        return write_bench_result(*bench);
    } else {
        // Reached by any outcome not named above, so a new kind of outcome needs its own branch or
        // it will be shown as a time limit failure.
        word = out_.write_coloured("FAILED (time limit exceeded)", Colour::Red);
    }
    if (!word) {
        return word;
    }
    if (time_options_ && exec_time) {
        std::string const suffix = " <" + seconds_text(*exec_time, 3) + ">";
        Result<void> timed;
        // The critical limit is tested first, so a time that reaches both limits is red and not
        // yellow.
        if (reaches(*exec_time, critical_time(*time_options_, descriptor))) {
            timed = out_.write_coloured(suffix, Colour::Red);
        } else if (reaches(*exec_time, warn_time(*time_options_, descriptor))) {
            timed = out_.write_coloured(suffix, Colour::Yellow);
        } else {
            timed = out_.write(suffix);
        }
        if (!timed) {
            return timed;
        }
    }
    return out_.write("\n");
}

// The result says two things: an error means the report could not be written, while false means it
// was written but the run failed.
Result<bool> PrettyReporter::run_end(const RunCounters& counters) {
    if (counters.show_output) {
        if (auto written = write_result_section("successes", counters.successes); !written) {
            return written.error();
        }
    }
    if (counters.failed != 0) {
        if (!counters.failures.empty()) {
            if (auto written = write_result_section("failures", counters.failures); !written) {
                return written.error();
            }
        }
        if (!counters.time_failures.empty()) {
            if (auto written =
                    write_result_section("failures (time limit exceeded)", counters.time_failures);
                !written) {
                return written.error();
            }
        }
    }
    if (auto written = write_summary(counters); !written) {
        return written.error();
    }
    return !counters.run_failed();
}

TerseReporter::TerseReporter(bool use_colour, std::size_t max_name_width, bool several_workers)
    : ConsoleReporter(use_colour, max_name_width, several_workers) {}

Result<void> TerseReporter::listing_start() {
    return {};
}

Result<void> TerseReporter::case_listed(const CaseDescriptor& descriptor, bool is_benchmark) {
    return out_.write(listed_line(descriptor, is_benchmark));
}

Result<void> TerseReporter::listing_end(const ListingCounts&) {
    return {};
}

Result<void> TerseReporter::run_start(std::uint64_t count,
                                      std::optional<std::uint64_t> shuffle_seed) {
    // Has to be set before the first result, as progress lines show it after the slash and run_end
    // uses it to recognise a run of a single case.
    total_ = count;
    return ConsoleReporter::run_start(count, shuffle_seed);
}

// Only a padded name is announced ahead of its result; other cases show up just as a mark or a
// failure line. With several workers, case_result writes the name instead.
Result<void> TerseReporter::case_start(const CaseDescriptor& descriptor) {
    if (!several_workers_ && descriptor.name_padded) {
        return write_name_piece(descriptor);
    }
    return {};
}

// Ends the current line of marks and starts a new count of columns. After 87 of 200 results it
// adds " 87/200" behind the marks.
Result<void> TerseReporter::write_progress() {
    line_column_ = 0;
    std::string progress = " ";
    progress += std::to_string(results_written_);
    progress += '/';
    progress += std::to_string(total_);
    progress += '\n';
    return out_.write(progress);
}

Result<void> TerseReporter::write_short_result(std::string_view mark, Colour colour) {
    if (auto written = out_.write_coloured(mark, colour); !written) {
        return written;
    }
    ++results_written_;
    ++line_column_;
    // The column restarts at 0 with each progress line, so this holds at the 87th mark since the
    // last one. A failure in between also restarts the count.
    if (line_column_ % 88 == 87) {
        return write_progress();
    }
    return {};
}

Result<void> TerseReporter::case_result(const CaseDescriptor& descriptor,
                                        const CaseOutcome& outcome, std::optional<Duration>,
                                        const CapturedOutput&, const RunCounters&) {
    if (std::holds_alternative<Passed>(outcome)) {
        return write_short_result(".", Colour::Green);
    }
    if (std::holds_alternative<Ignored>(outcome)) {
        return write_short_result("i", Colour::Yellow);
    }
    if (auto const* bench = std::get_if<BenchmarkResult>(&outcome)) {
        if (several_workers_) {
            if (auto written = write_name_piece(descriptor); !written) {
                return written;
            }
        }
        return write_bench_result(*bench);
    }
    // A failure takes a line of its own, so marks on an open line are closed off first; at column
    // 0 no mark is waiting. After three passes in a run of ten this gives "... 3/10" and then
    // "NAME --- FAILED". The failure is counted only afterwards, so the progress figure covers
    // just what stands before it.
    if (line_column_ != 0) {
        if (auto written = write_progress(); !written) {
            return written;
        }
    }
    ++results_written_;
    if (auto written = out_.write(descriptor.name + " --- "); !written) {
        return written;
    }
    if (auto written = out_.write_coloured("FAILED", Colour::Red); !written) {
        return written;
    }
    return out_.write("\n");
}

Result<bool> TerseReporter::run_end(const RunCounters& counters) {
    if (counters.show_output) {
        if (auto written = write_result_section("successes", counters.successes); !written) {
            return written.error();
        }
    }
    if (counters.failed != 0) {
        if (auto written = write_result_section("failures", counters.failures); !written) {
            return written.error();
        }
    }
    if (auto written = write_summary(counters); !written) {
        return written.error();
    }
    // The mark "i" has no room for a reason, so when the only case of a run was ignored with a
    // message, the message is printed after the summary.
    if (total_ == 1 && counters.ignores.size() == 1 &&
        counters.ignores.front().descriptor.ignore_message) {
        auto const& ignored = counters.ignores.front().descriptor;
        if (auto written = out_.write("test: " + ignored.name +
                                      ", ignore_message: " + *ignored.ignore_message + "\n\n");
            !written) {
            return written.error();
        }
    }
    return !counters.run_failed();
}

} // namespace verdict
