/*
 * Turns the events of a run into JUnit XML in two ways. JunitReporter sends the XML declaration at
 * run_start, spools elements as results arrive, and sends the rest at run_end with totals taken
 * from the counters. JunitRecordReporter keeps cases in a queue by start order, times them with
 * its own clock, and moves finished ones from the front to its spool, counting as it goes. Both
 * use write_between to put a head and a tail around the spooled elements, because the totals stand
 * ahead of the cases. An interruption first fails the running cases and then goes through run_end.
 */
#include "runner/report/junit_report.hpp"

#include "runner/bench/bench.hpp"
#include "runner/platform/files.hpp"
#include "runner/report/numbers.hpp"
#include "runner/report/xml_text.hpp"

namespace verdict {

namespace {

// Strips ASCII white space from both ends by narrowing the view, so characters are copied just
// once, at the return. The empty() tests come first because front() and back() need at least one
// character; blank text ends as an empty string.
std::string trimmed(std::string_view text) {
    auto const is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// Where the name's last "::" outside any "<...>" stands, or npos: a typed case's name ends in its
// type as written ("starts_empty<std::string>"), whose own "::" are no part of the class. The
// separators are found from the left, as a split finds them: in "a:::b" the last one stands
// after "a", so what follows is ":b" (searching from the right would give "b").
std::size_t last_separator(std::string_view name) {
    std::size_t last = std::string::npos;
    std::size_t depth = 0;
    for (std::size_t at = 0; at < name.size(); ++at) {
        if (name[at] == '<') {
            ++depth;
        } else if (name[at] == '>' && depth > 0) {
            // The depth test on this branch keeps a stray '>' at the top level from wrapping the
            // unsigned depth to a huge value, which would hide the separators after it.
            --depth;
        } else if (depth == 0 && name.substr(at, 2) == "::") {
            last = at;
            ++at;
        }
    }
    return last;
}

// The suite's standard error: each case whose threads failed after its result had been reported,
// with the reports they made; with none, an empty element.
std::string suite_error_output(const RunCounters& counters) {
    std::string text;
    for (auto const& failed : counters.failed_after_result) {
        text += failed.name;
        text += ": ";
        text += failed_after_result_text;
        text += '\n';
        text += failed.reports;
    }
    return text.empty() ? "<system-err/>" : "<system-err>" + wrap_cdata(text) + "</system-err>";
}

} // namespace

std::string interrupted_text(const std::string& cause) {
    return "the run was interrupted while the case ran: " + cause;
}

// Splits by the kind of case. A unit case named "math::vec::adds" gives {"math::vec", "adds"},
// while "starts_empty<std::string>" has no separator outside the brackets and gives {"top", the
// whole name}. Integration and unknown cases get a fixed class name and keep their name whole.
std::pair<std::string, std::string> split_case_name(const CaseDescriptor& descriptor) {
    std::string const& name = descriptor.name;
    switch (descriptor.case_kind) {
    case CaseKind::Unit: {
        std::size_t const last = last_separator(name);
        if (last == std::string::npos) {
            return {std::string(top_level_class_name), name};
        }
        return {name.substr(0, last), name.substr(last + 2)};
    }
    case CaseKind::Integration:
        return {"integration", name};
    case CaseKind::Doc: {
        // A doc name is split only where " - " is found exactly once, the second search resuming 3
        // characters on, past the one just found: "a.hpp - push" gives {"a.hpp", "push"}, while "a
        // - b - c" stays whole under "doc".
        std::size_t const split = name.find(" - ");
        if (split == std::string::npos || name.find(" - ", split + 3) != std::string::npos) {
            // Not a file part and an item part: reported whole.
            return {"doc", name};
        }
        return {trimmed(std::string_view(name).substr(0, split)),
                trimmed(std::string_view(name).substr(split + 3))};
    }
    case CaseKind::Unknown:
        break;
    }
    return {"unknown", name};
}

JunitReporter::JunitReporter()
    : sink_([](std::string_view text) {
          return platform::write_all(platform::StdStream::Out, text);
      }) {}

JunitReporter::JunitReporter(Sink sink) : sink_(std::move(sink)) {}

Result<void> JunitReporter::listing_start() {
    return {};
}
Result<void> JunitReporter::case_listed(const CaseDescriptor&, bool) {
    return {};
}
Result<void> JunitReporter::listing_end(const ListingCounts&) {
    return {};
}

Result<void> JunitReporter::run_start(std::uint64_t, std::optional<std::uint64_t>) {
    return sink_(R"(<?xml version="1.0" encoding="UTF-8"?>)");
}

Result<void> JunitReporter::case_start(const CaseDescriptor&) {
    return {};
}
Result<void> JunitReporter::case_timeout(const CaseDescriptor&) {
    return {};
}

namespace {

// One case's element of the --format junit document.
std::string junit_case_element(const CaseDescriptor& descriptor, const CaseOutcome& outcome,
                               Duration duration, const CapturedOutput& output, bool show_output) {
    auto const [class_name, test_name] = split_case_name(descriptor);
    std::string const head = "<testcase classname=\"" + escape_xml_attribute(class_name) +
                             "\" name=\"" + escape_xml_attribute(test_name) + "\" time=\"" +
                             seconds_form(duration) + "\"";
    auto const output_section = [&] {
        return "<system-out>" + wrap_cdata(output) + "</system-out>";
    };
    if (std::holds_alternative<Passed>(outcome)) {
        // A passing case shows its output only on request, whereas a failed one below shows it
        // whatever show_output says.
        if (!output.empty() && show_output) {
            return head + ">" + output_section() + "</testcase>";
        }
        return head + "/>";
    }
    if (std::holds_alternative<Failed>(outcome) ||
        std::holds_alternative<FailedWithMessage>(outcome)) {
        std::string element = head + ">";
        if (auto const* failed = std::get_if<FailedWithMessage>(&outcome)) {
            element += "<failure message=\"" + escape_xml_attribute(failed->message) +
                       "\" type=\"assert\"/>";
        } else {
            element += "<failure type=\"assert\"/>";
        }
        if (!output.empty()) {
            element += output_section();
        }
        return element + "</testcase>";
    }
    if (std::holds_alternative<TimeLimitExceeded>(outcome)) {
        // A timed-out case gets no output section, even when output was captured.
        return head + "><failure type=\"timeout\"/></testcase>";
    }
    if (auto const* bench = std::get_if<BenchmarkResult>(&outcome)) {
        // A benchmark does not use the shared head: its class name has a prefix, and its time is
        // the sum of its measurement in place of the duration passed in.
        return "<testcase classname=\"benchmark::" + escape_xml_attribute(class_name) +
               "\" name=\"" + escape_xml_attribute(test_name) + "\" time=\"" +
               seconds_form(bench->measurement.summary.sum) + "\" />";
    }
    // An ignored case comes here and gets no element; it appears in this document only in the
    // skipped total that run_end writes.
    return {};
}

} // namespace

Result<void> JunitReporter::case_result(const CaseDescriptor& descriptor,
                                        const CaseOutcome& outcome,
                                        std::optional<Duration> exec_time,
                                        const CapturedOutput& output, const RunCounters& counters) {
    // Written as it arrives: the totals that come before the cases are known only at the end.
    return cases_.append(junit_case_element(descriptor, outcome, exec_time.value_or(Duration{}),
                                            output, counters.show_output));
}

Result<bool> JunitReporter::run_end(const RunCounters& counters) {
    // Every figure here comes from the counters, so the caller must pass them complete. Cases that
    // failed after their result was reported count as errors, apart from the failures.
    std::string const head = "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" "
                             "errors=\"" +
                             std::to_string(counters.failed_after_result.size()) +
                             "\" failures=\"" + std::to_string(counters.failed) + "\" tests=\"" +
                             std::to_string(counters.total) + "\" skipped=\"" +
                             std::to_string(counters.ignored) + "\" >";
    auto const written = cases_.write_between(
        head, "<system-out/>" + suite_error_output(counters) + "</testsuite></testsuites>\n",
        sink_);
    if (!written) {
        return written.error();
    }
    return !counters.run_failed();
}

Result<void> JunitReporter::run_interrupted(const std::vector<const CaseDescriptor*>& running,
                                            const std::vector<const CaseDescriptor*>&,
                                            const std::string& cause, const RunCounters& counters) {
    // A copy, since the counters given are const: each running case gets a failure element and
    // adds one to failed, so the failures attribute counts it too. With 2 failed and 3 running,
    // the document says 5. Cases that never started get no element here.
    RunCounters ended = counters;
    for (auto const* descriptor : running) {
        if (auto written = cases_.append(junit_case_element(
                *descriptor, FailedWithMessage{interrupted_text(cause)}, Duration{}, {}, false));
            !written) {
            return written;
        }
        ++ended.failed;
    }
    auto const written = run_end(ended);
    if (!written) {
        return written.error();
    }
    return {};
}

std::string iso_8601(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor rounds towards the past, where a cast would round towards zero, so the clock part is
    // never negative, even before 1970: half a second before the epoch becomes
    // 1969-12-31T23:59:59Z.
    auto const seconds = floor<std::chrono::seconds>(time);
    auto const day = floor<days>(seconds);
    year_month_day const date{day};
    hh_mm_ss const clock{seconds - day};
    auto const two = [](long value) {
        std::string digits = std::to_string(value);
        if (digits.size() < 2) {
            digits.insert(0, 1, '0');
        }
        return digits;
    };
    return std::to_string(static_cast<int>(date.year())) + "-" +
           two(static_cast<unsigned>(date.month())) + "-" + two(static_cast<unsigned>(date.day())) +
           "T" + two(clock.hours().count()) + ":" + two(clock.minutes().count()) + ":" +
           two(clock.seconds().count()) + "Z";
}

namespace {

// The first line of a failure report's message: the line after its "panicked at" line.
std::string first_message_line(const std::string& report) {
    // With no " panicked at " the search starts at 0. It also does so when no line end follows the
    // marker: find gives npos, and npos + 1 wraps to 0. So "case panicked at a.cpp:3\nexpected
    // 2\nleft 1" gives "expected 2", and a one-line report gives that line.
    std::size_t const at = report.find(" panicked at ");
    std::size_t const begin = at == std::string::npos ? 0 : report.find('\n', at) + 1;
    std::size_t const end = report.find('\n', begin);
    return report.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The tags of the tagged cases, a property each: "tags:NAME", the tags joined by ";". Kept with the
// suite, where the schema build engines read the record by allows properties.
std::string tag_properties(const std::vector<CaseDescriptor>& tagged) {
    if (tagged.empty()) {
        return {};
    }
    std::string properties = "<properties>";
    for (auto const& descriptor : tagged) {
        std::string joined;
        for (auto const& tag : descriptor.tags) {
            // The separator goes in front of a tag once something is joined, so the tags slow and
            // net give "slow;net", with none at the end.
            joined += (joined.empty() ? "" : ";") + tag;
        }
        properties += "<property name=\"" + escape_xml_attribute("tags:" + descriptor.name) +
                      "\" value=\"" + escape_xml_attribute(joined) + "\"/>";
    }
    return properties + "</properties>";
}

// The record's class name: the suite's name, so that suites stay apart where they are grouped by
// class, with the case name's part before its last "::" after a dot. The test name stays whole,
// as the suite lists and selects it.
std::string record_class_name(const std::string& suite, const std::string& name) {
    std::size_t const last = last_separator(name);
    return last == std::string::npos ? suite : suite + "." + name.substr(0, last);
}

// The output without the failure reports, which the failure element holds: each is taken out
// where it was written, in order. One that is not there whole (a report of over a megabyte that
// other output came between) stays.
std::string without_reports(std::string output, const std::vector<std::string>& reports) {
    // The next search starts where the last cut was made, so two equal reports take out two copies
    // and earlier text is not searched again. A report that is not found leaves the position
    // alone, and the following ones can still be matched.
    std::size_t from = 0;
    for (auto const& report : reports) {
        std::size_t const at = output.find(report, from);
        if (at != std::string::npos) {
            output.erase(at, report.size());
            from = at;
        }
    }
    return output;
}

} // namespace

JunitRecordReporter::JunitRecordReporter(JunitReporter::Sink sink, std::string suite_name,
                                         std::string host_name)
    : sink_(std::move(sink)), suite_name_(std::move(suite_name)), host_name_(std::move(host_name)) {
}

Result<void> JunitRecordReporter::run_start(std::uint64_t, std::optional<std::uint64_t>) {
    // Two clocks with separate uses: the wall clock gives the timestamp attribute, and the steady
    // clock, which a change of the system time does not move, gives durations.
    wall_start_ = std::chrono::system_clock::now();
    start_ = std::chrono::steady_clock::now();
    return {};
}

Result<void> JunitRecordReporter::case_start(const CaseDescriptor& descriptor) {
    // The time is the case's own here, whatever the console's options: from its start to its
    // result.
    by_name_[descriptor.name] = first_pending_ + pending_.size();
    // The entry has neither outcome nor not_run yet, which is how write_finished sees that it is
    // still running. Its number was taken before this push, so it is this entry's own: with 2
    // cases already set aside and 3 pending it is 5, and it stays 5 as the queue shortens.
    pending_.push_back(
        {descriptor, std::nullopt, std::nullopt, std::chrono::steady_clock::now(), {}, {}});
    return {};
}

Result<void> JunitRecordReporter::case_result(const CaseDescriptor& descriptor,
                                              const CaseOutcome& outcome, std::optional<Duration>,
                                              const CapturedOutput& output, const RunCounters&) {
    auto const found = by_name_.find(descriptor.name);
    if (found == by_name_.end()) {
        return {};
    }
    // Turns the run-wide number into a place in the queue: number 5 with first_pending_ at 2 is
    // pending_[3]. This cannot fall below zero, because write_finished removes a case's name when
    // it removes the entry the name leads to.
    Entry& entry = pending_[found->second - first_pending_];
    entry.time = std::chrono::steady_clock::now() - entry.started;
    entry.outcome = outcome;
    entry.output = output;
    if (std::holds_alternative<Ignored>(outcome)) {
        // A case that skipped itself says why only when it ends.
        entry.descriptor.ignore_message = descriptor.ignore_message;
    }
    return write_finished(false);
}

Result<void> JunitRecordReporter::cases_not_run(const std::vector<const CaseDescriptor*>& cases,
                                                const std::string& reason) {
    for (auto const* descriptor : cases) {
        // With not_run set the entry counts as finished from the outset, yet it still queues
        // behind cases that are running. No name is registered, as no result is awaited for it.
        Entry entry{*descriptor, std::nullopt, "not run: " + reason, {}, {}, {}};
        pending_.push_back(std::move(entry));
    }
    return write_finished(false);
}

Result<void> JunitRecordReporter::run_interrupted(const std::vector<const CaseDescriptor*>& running,
                                                  const std::vector<const CaseDescriptor*>& not_run,
                                                  const std::string& cause,
                                                  const RunCounters& counters) {
    // One reading serves all the running cases and the run's total, so the time spent on writing
    // is in neither.
    auto const now = std::chrono::steady_clock::now();
    for (auto const* descriptor : running) {
        auto const found = by_name_.find(descriptor->name);
        if (found != by_name_.end()) {
            Entry& entry = pending_[found->second - first_pending_];
            entry.time = now - entry.started;
            entry.outcome = FailedWithMessage{interrupted_text(cause)};
        }
    }
    // The running cases must have their outcome by now, or write_finished would stop at the first
    // of them and the queue behind it would wait.
    if (auto listed = cases_not_run(not_run, "the run was interrupted"); !listed) {
        return listed;
    }
    RunCounters ended = counters;
    ended.exec_time = now - start_;
    auto const written = run_end(ended);
    if (!written) {
        return written.error();
    }
    return {};
}

Result<void> JunitRecordReporter::write_finished(bool at_end) {
    while (!pending_.empty()) {
        Entry& entry = pending_.front();
        bool const finished = entry.outcome || entry.not_run;
        if (!finished && !at_end) {
            return {}; // cases started later wait for it, in the order started
        }
        if (finished) {
            if (auto written = cases_.append(case_element(entry)); !written) {
                return written;
            }
        } // otherwise never finished: an early stop left it running
        // The name is looked up before the pop, which ends the life of entry. It is removed only
        // if it still leads to this entry: a later start under the same name has a higher number,
        // and its mapping must stay.
        auto const named = by_name_.find(entry.descriptor.name);
        if (named != by_name_.end() && named->second == first_pending_) {
            by_name_.erase(named);
        }
        pending_.pop_front();
        // Moves in step with the pop, also for an unfinished entry, so that number minus
        // first_pending_ remains the right place for the cases left.
        ++first_pending_;
    }
    return {};
}

// Must run just once for each entry, since it adds to the totals and to tagged_, which run_end
// puts in the head.
std::string JunitRecordReporter::case_element(const Entry& entry) {
    ++tests_;
    if (!entry.descriptor.tags.empty()) {
        tagged_.push_back(entry.descriptor);
    }
    std::string element =
        "<testcase classname=\"" +
        escape_xml_attribute(record_class_name(suite_name_, entry.descriptor.name)) + "\" name=\"" +
        escape_xml_attribute(entry.descriptor.name) + "\" time=\"" + seconds_form(entry.time) +
        "\">";
    // This return has to come before outcome is read below: an entry not run has none, and reading
    // an empty optional is undefined.
    if (entry.not_run) {
        ++skipped_;
        return element + "<skipped message=\"" + escape_xml_attribute(*entry.not_run) +
               "\"/></testcase>";
    }
    std::string output = entry.output;
    auto const& outcome = *entry.outcome;
    auto const failure = [&](const std::string& message, const std::string& body,
                             std::string_view type) {
        ++failures_;
        element += "<failure";
        if (!message.empty()) {
            element += " message=\"" + escape_xml_attribute(message) + "\"";
        }
        element += " type=\"" + std::string(type) + "\">" + wrap_cdata(body) + "</failure>";
    };
    if (auto const* failed = std::get_if<Failed>(&outcome)) {
        std::string all;
        for (auto const& report : failed->reports) {
            all += report;
        }
        // The first failure, the one a list of failures shows: not the count the case ends
        // with, nor the check that stopped it.
        failure(failed->reports.empty() ? std::string()
                                        : first_message_line(failed->reports.front()),
                trimmed(all), "assert");
        output = without_reports(std::move(output), failed->reports);
    } else if (auto const* with_message = std::get_if<FailedWithMessage>(&outcome)) {
        failure(first_line(with_message->message), with_message->message, "assert");
    } else if (std::holds_alternative<TimeLimitExceeded>(outcome)) {
        failure("time limit exceeded", "time limit exceeded", "timeout");
    } else if (std::holds_alternative<Ignored>(outcome)) {
        ++skipped_;
        auto const& reason = entry.descriptor.ignore_message;
        element += reason && !reason->empty()
                       ? "<skipped message=\"" + escape_xml_attribute(*reason) + "\"/>"
                       : std::string("<skipped/>");
    } else if (auto const* bench = std::get_if<BenchmarkResult>(&outcome)) {
        // The figures reach the document through system-out; the element's time stays the one
        // measured by this reporter, not the measurement's sum.
        output += "bench: " + format_bench_result(bench->measurement) + "\n";
    }
    if (!output.empty()) {
        element += "<system-out>" + wrap_cdata(output) + "</system-out>";
    }
    return element + "</testcase>";
}

Result<bool> JunitRecordReporter::run_end(const RunCounters& counters) {
    // Comes before the head is built: this last pass brings tests_, failures_, skipped_ and
    // tagged_ to their final values. Cases still without a result are dropped and not counted.
    if (auto written = write_finished(true); !written) {
        return written.error();
    }
    Duration const total = counters.exec_time.value_or(std::chrono::steady_clock::now() - start_);
    std::string const head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>"
                             "<testsuite name=\"" +
                             escape_xml_attribute(suite_name_) + "\" tests=\"" +
                             std::to_string(tests_) + "\" failures=\"" + std::to_string(failures_) +
                             "\" errors=\"" + std::to_string(counters.failed_after_result.size()) +
                             "\" skipped=\"" + std::to_string(skipped_) + "\" time=\"" +
                             seconds_form(total) + "\" timestamp=\"" + iso_8601(wall_start_) +
                             "\" hostname=\"" + escape_xml_attribute(host_name_) + "\">" +
                             tag_properties(tagged_);
    // Unlike the other document, this one has no system-err element when there is nothing to put
    // in it.
    std::string const tail = counters.failed_after_result.empty()
                                 ? std::string("</testsuite></testsuites>\n")
                                 : suite_error_output(counters) + "</testsuite></testsuites>\n";
    auto const written = cases_.write_between(head, tail, sink_);
    if (!written) {
        return written.error();
    }
    return !counters.run_failed();
}

} // namespace verdict
