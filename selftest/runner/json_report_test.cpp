// The JSON event stream: its escaping and number form, each event's line as the reporter writes
// it, and whole runs of the built suites, read back by a real JSON parser where one is installed.
#include "runner/report/json_report.hpp"
#include "runner/report/json_text.hpp"
#include "runner/report/numbers.hpp"
#include "runner/report_support.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <regex>

namespace {

namespace platform = verdict::platform;
using namespace std::chrono_literals;
using selftest::report::have_python;
using selftest::report::lines_of;

using Environment = std::vector<std::pair<std::string, std::string>>;

// The UTF-8 encoding of U+FFFD, the replacement character. Expected output holds it wherever a
// case printed bytes that do not decode as UTF-8.
constexpr std::string_view fffd = "\xEF\xBF\xBD";

// Both lists are taken by value because the helper adds to them before starting the suite. The
// format options go in front, so the caller's own options and case names follow them unchanged,
// and the variable is appended after the caller's environment.
platform::ChildOutput run_json(const std::filesystem::path& suite,
                               std::vector<std::string> arguments, Environment environment = {}) {
    arguments.insert(arguments.begin(), {"-Zunstable-options", "--format", "json"});
    environment.emplace_back("VERDICT_UNSTABLE", "1");
    return selftest::run_program(suite, arguments, environment);
}

// The environment under which the intake suite's three cases are expected to pass;
// with_awkward_tool gives the one under which they fail.
Environment with_standin() {
    return {{"VERDICT_TOOL_quill", selftest::standin_quill().string()}};
}

// Thread ids and times vary from run to run; they are put in a fixed form before comparing.
std::string steady(std::string text) {
    // The pattern needs the closing quote of the thread name before the number and the words after
    // it, so a number in brackets elsewhere in a message is left as it is. For example, thread
    // 'passes' (4711) panicked at becomes thread 'passes' (ID) panicked at.
    text =
        std::regex_replace(text, std::regex("' \\([0-9]+\\) panicked at "), "' (ID) panicked at ");
    // Digits and a point are enough to match a time, because the number form has no sign or
    // exponent. The key itself stays, so a comparison still notices a time that is missing or that
    // should not be there.
    text = std::regex_replace(text, std::regex("\"exec_time\": [0-9.]+"), "\"exec_time\": T");
    return text;
}

// A source path as the stream shows it: with the platform's separator, escaped.
std::string source(std::string path) {
    // Where the separator is a backslash, the one slash becomes two characters, since JSON writes
    // a backslash doubled: examples/showcase.cpp turns into examples\\showcase.cpp. Just the first
    // slash is replaced, so a path with more directories would come out wrong on such a platform,
    // and a path with no slash makes replace throw std::out_of_range.
    if (platform::path_separator == '\\') {
        path.replace(path.find('/'), 1, "\\\\");
    }
    return path;
}

// --- Escaping and number form ----------------------------------------------------------------

TEST(JsonText, EscapesQuotesBackslashesAndControlBytesOnly) {
    struct Row {
        std::string_view text;
        std::string_view escaped;
    };
    // The row that starts with a zero byte gives its length, 6, since a view built from the bare
    // literal would end at that byte. Space and tilde are the two ends of printable ASCII and stay
    // as they are, while the next byte, 0x7f, is escaped. U+0085 is a control character too, but
    // it is two bytes in UTF-8 and passes through like other non-ASCII text.
    Row const rows[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"say \"hi\"", R"(say \"hi\")"},
        {R"(C:\tools\quill.exe)", R"(C:\\tools\\quill.exe)"},
        {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
        {std::string_view("\0\x01\x0b\x0e\x1b\x1f", 6), R"(\u0000\u0001\u000b\u000e\u001b\u001f)"},
        {"\x1b[31mred\x1b[0m", R"(\u001b[31mred\u001b[0m)"},
        {"del\x7f", R"(del\u007f)"},
        {" ~", " ~"},
        {"a/b</script>", "a/b</script>"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\x85",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\x85"},
        // Names are text already; stray bytes are the caller's to decode.
        {"\xFF\xC0\x80", "\xFF\xC0\x80"},
        {"\"\\\"", R"(\"\\\")"},
    };
    for (auto const& row : rows) {
        EXPECT_EQ(verdict::escape_json_text(row.text), row.escaped) << row.text;
    }
}

TEST(JsonSeconds, AreTheShortestDecimalWithoutExponent) {
    struct Row {
        double value;
        std::string form;
    };
    // The extremes show how long a form without an exponent can get. The smallest double, 5e-324,
    // has its digit in the 324th decimal place, hence 323 zeros before it. The largest has 309
    // digits: the 17 that identify it, then 292 zeros. The sum of 0.1 and 0.2 needs all its 17
    // digits, as 0.3 would read back as a different double.
    Row const rows[] = {
        {0, "0"},
        {2, "2"},
        {0.0015, "0.0015"},
        {1e-7, "0.0000001"},
        {0.4125, "0.4125"},
        {1.5, "1.5"},
        {10, "10"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456789.125, "123456789.125"},
        {1e21, "1000000000000000000000"},
        // Not exactly representable: the shortest digits, not every digit of the double.
        {1e23, "100000000000000000000000"},
        {1.2345678901234568e20, "123456789012345680000"},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
    };
    for (auto const& row : rows) {
        EXPECT_EQ(verdict::seconds_form(row.value), row.form) << row.form;
    }
}

TEST(JsonSeconds, DurationsAreSecondsPlusNanoseconds) {
    struct Row {
        verdict::Duration duration;
        std::string_view form;
    };
    // The duration is split into whole seconds and the nanoseconds left over, and the two are
    // added as doubles. So 1500us is 0 seconds plus 1500000 nanoseconds, giving 0.0015, and 3723s
    // + 5ns keeps its last nanosecond as 3723.000000005.
    Row const rows[] = {
        {0ns, "0"},
        {2s, "2"},
        {1500us, "0.0015"},
        {100ns, "0.0000001"},
        {1ns, "0.000000001"},
        {412500us, "0.4125"},
        {3723s + 5ns, "3723.000000005"},
        {123456789s + 125ms, "123456789.125"},
        // The sum is rounded twice: one nanosecond count over 10^9 would read 3.963648174.
        {3963648174ns, "3.9636481740000002"},
    };
    for (auto const& row : rows) {
        EXPECT_EQ(verdict::seconds_form(row.duration), row.form) << row.form;
    }
}

TEST(JsonSeconds, ReadBackAsTheSameNumber) {
    // Values across the whole range, each checked for the form's three rules.
    std::vector<double> values;
    // The exponents run from -320 to 296 in steps of 7, which is 89 of them, times five mantissas.
    // The lowest ones give subnormal doubles, where fewer digits are needed, and the highest stay
    // clear of overflow to infinity, which has no decimal form.
    for (int exponent = -320; exponent <= 300; exponent += 7) {
        for (double const mantissa : {1.0, 1.1, 2.5, 3.0000000000000004, 9.87654321}) {
            values.push_back(mantissa * std::pow(10.0, exponent));
        }
    }
    for (double const value : values) {
        std::string const form = verdict::seconds_form(value);
        // from_chars leaves its target alone when it fails. All the values are positive, so -1
        // can't be mistaken for a correct reading in the comparison below.
        double read = -1;
        auto const [end, error] = std::from_chars(form.data(), form.data() + form.size(), read);
        // The end pointer has to reach the end of the form; otherwise a valid number followed by
        // stray characters would pass.
        EXPECT_TRUE(error == std::errc{} && end == form.data() + form.size()) << form;
        EXPECT_EQ(read, value) << form;
        // This rules out a sign and an exponent, both of which from_chars would accept in some
        // position.
        EXPECT_EQ(form.find_first_not_of("0123456789."), std::string::npos) << form;
        // A last zero is wasted just after a decimal point. In a whole number such as 10 it
        // carries value, so forms without a point are left out of this check.
        if (form.find('.') != std::string::npos) {
            EXPECT_NE(form.back(), '0') << form;
        }
    }
}

// --- Lines read back by a JSON parser ---------------------------------------------------------

struct Member {
    std::string key;
    std::string kind;  // str, int, float or bool
    std::string value; // text decoded; numbers and flags as the parser shows them
};
using Members = std::vector<Member>;

// Each line's members as python3's json module reads them, in order.
std::vector<Members> parsed(std::string_view stream) {
    // The script prints one line for each line of the stream, made of tokens separated by spaces,
    // each of the form key:kind:value. Text values arrive in hexadecimal, so spaces, colons and
    // line feeds inside them can't upset the splitting done below.
    auto const ran = selftest::report::run_script("check_json_lines.py", std::string(stream));
    // This is an EXPECT and not an ASSERT because the function returns a value, which an ASSERT
    // does not allow. Reading goes on after a failure, so callers check the number of lines before
    // they index into the result.
    EXPECT_EQ(ran.exit_code, 0u) << ran.err << stream;
    std::vector<Members> lines;
    for (auto const& line : lines_of(ran.out)) {
        Members members;
        for (auto const token : selftest::report::split(line, ' ')) {
            auto const parts = selftest::report::split(token, ':');
            // The checks below read parts[1] and parts[2], so a token of another shape is reported
            // and skipped before they are touched.
            if (parts.size() != 3) {
                ADD_FAILURE() << "unexpected token " << token;
                continue;
            }
            std::string value(parts[2]);
            // Numbers and flags are kept as printed, so that fits can look at their sign.
            if (parts[1] == "str") {
                value = selftest::report::from_hex(value);
            }
            members.push_back({std::string(parts[0]), std::string(parts[1]), value});
        }
        lines.push_back(std::move(members));
    }
    return lines;
}

// Returns the first member with the key. An absent member gives nullopt and so stays distinct from
// one whose text is empty; callers that don't care about the difference use value_or.
std::optional<std::string> value_of(const Members& members, std::string_view key) {
    for (auto const& member : members) {
        if (member.key == key) {
            return member.value;
        }
    }
    return std::nullopt;
}

// Value forms: a number is a seconds figure or another double, written the same way.
enum class Form { Text, Count, Number, Flag };

// One expected position in a line. The keys are used as a regular expression by form_error, which
// is what makes the "|" work, and a slot written with two values is a required one.
struct Slot {
    std::string_view keys; // alternatives separated by "|"
    Form form;
    bool optional = false;
};

// Tells whether a member's value has the kind its slot asks for. The sign is read from the first
// character, so a number's value must not be empty; the parser's output supplies at least one
// digit.
bool fits(const Member& member, Form form) {
    switch (form) {
    case Form::Text:
        return member.kind == "str";
    case Form::Count:
        return member.kind == "int" && member.value.front() != '-';
    case Form::Number:
        // Whole figures are written without a point, so a time of two seconds reads back as the
        // int 2 and not as a float. Both kinds therefore count as a number.
        return (member.kind == "int" || member.kind == "float") && member.value.front() != '-';
    case Form::Flag:
        return member.kind == "bool";
    }
    return false;
}

// The members an event's line holds, in order, chosen by its type and event.
std::vector<Slot> slots_of(const Members& line) {
    // A missing type or event becomes empty text. That matches none of the named events, so such a
    // line falls through to the empty list at the end, which form_error reports.
    auto const type = value_of(line, "type").value_or("");
    auto const event = value_of(line, "event").value_or("");
    constexpr auto text = Form::Text;
    constexpr auto count = Form::Count;
    if (type == "suite" && event == "discovery") {
        return {{"type", text}, {"event", text}};
    }
    // Tests and benchmarks share this layout, and the type member is what tells them apart. No
    // member is optional here: a case without an ignore message or a position still shows an empty
    // string or zeros.
    if ((type == "test" || type == "benchmark") && event == "discovered") {
        return {{"type", text},         {"event", text},          {"name", text},
                {"ignore", Form::Flag}, {"ignore_message", text}, {"source_path", text},
                {"start_line", count},  {"start_col", count},     {"end_line", count},
                {"end_col", count}};
    }
    if (type == "suite" && event == "completed") {
        return {{"type", text},        {"event", text},  {"tests", count},
                {"benchmarks", count}, {"total", count}, {"ignored", count}};
    }
    // The seed is present just for a shuffled run, so the slot is optional.
    if (type == "suite" && event == "started") {
        return {
            {"type", text}, {"event", text}, {"test_count", count}, {"shuffle_seed", count, true}};
    }
    if (type == "suite" && (event == "ok" || event == "failed")) {
        return {{"type", text},          {"event", text},
                {"passed", count},       {"failed", count},
                {"ignored", count},      {"measured", count},
                {"filtered_out", count}, {"exec_time", Form::Number}};
    }
    if (type == "test" && (event == "started" || event == "timeout")) {
        return {{"type", text}, {"event", text}, {"name", text}};
    }
    if (type == "test" && (event == "ok" || event == "failed" || event == "ignored")) {
        // Results put the name before the event, while the started and timeout lines put the event
        // first. form_error checks the order, so the two layouts can't be merged.
        std::vector<Slot> slots = {{"type", text}, {"name", text}, {"event", text}};
        // An ignored case did not run, so a time on its line counts as an unexpected member.
        if (event != "ignored") {
            slots.push_back({"exec_time", Form::Number, true});
        }
        slots.push_back({"stdout", text, true});
        if (event == "failed") {
            // A failure carries a message or a reason, or neither. Since one slot covers both
            // keys, a line with both of them is rejected.
            slots.push_back({"message|reason", text, true});
        } else if (event == "ignored") {
            slots.push_back({"message", text, true});
        }
        return slots;
    }
    // Benchmark results have no event member, so the type alone selects them.
    if (type == "bench") {
        return {{"type", text},
                {"name", text},
                {"median", Form::Number},
                {"deviation", Form::Number},
                {"mib_per_second", count, true}};
    }
    return {};
}

// Empty when the line has the members of its event, in order and each in its form.
std::string form_error(const Members& line) {
    auto const slots = slots_of(line);
    if (slots.empty()) {
        return "no event of this type and name";
    }
    // The index moves on when a slot matches its member, and stays put when an optional slot is
    // absent. Take a passed case with type, name, event and stdout: three slots match, exec_time
    // is passed over with the index at 3, stdout matches, and the index reaches 4, the size of the
    // line.
    std::size_t at = 0;
    for (auto const& slot : slots) {
        // The bound is tested first, as the line may run out before the slots do. regex_match
        // compares the whole key, so the slot "ignore" does not accept "ignore_message".
        bool const here =
            at < line.size() && std::regex_match(line[at].key, std::regex(std::string(slot.keys)));
        if (here) {
            if (!fits(line[at], slot.form)) {
                return line[at].key + " has the wrong form";
            }
            ++at;
        } else if (!slot.optional) {
            return "no " + std::string(slot.keys) + " where expected";
        }
    }
    // The index can't go past the size, so if the two differ there is a member left at that index
    // to name.
    return at == line.size() ? "" : line[at].key + " is not expected there";
}

// Every line of the stream is one object of the line form, with the members of its event.
void expect_every_line_in_form(std::string_view stream, std::string_view label) {
    auto const lines = lines_of(stream);
    for (auto const& line : lines) {
        // The spacing is checked on the raw text because a JSON parser accepts other spacing and
        // would not notice a change.
        EXPECT_TRUE(line.starts_with("{ \"") && line.ends_with(" }")) << label << ": " << line;
    }
    auto const members = parsed(stream);
    // The loop below uses one index for both lists, so they must have the same length. The ASSERT
    // leaves this helper and not the calling test, which carries on.
    ASSERT_EQ(members.size(), lines.size()) << label;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(form_error(members[i]), "") << label << ": " << lines[i];
    }
}

TEST(JsonText, ComesBackFromAJsonParser) {
    if (!have_python()) {
        GTEST_SKIP() << "python3 is not installed; it reads the stream back";
    }
    // Every ASCII byte, then characters of each UTF-8 length, in one string.
    std::string text;
    // The loop starts at zero, so the string holds a NUL byte; it is built as a std::string, which
    // keeps it.
    for (int byte = 0; byte < 0x80; ++byte) {
        text += static_cast<char>(byte);
    }
    // These take in the ends of the UTF-8 lengths: U+0080 and U+07FF for two bytes, U+0800 and
    // U+FFFF for three, and U+10FFFF, the last code point of all. U+2028 is a line separator in
    // Unicode, but it must not be treated as the end of a line in the stream.
    text +=
        "\xC2\x80\xC3\xA9\xDF\xBF\xE0\xA0\x80\xE2\x80\xA8\xEF\xBF\xBD\xEF\xBF\xBF\xF0\x9F\x98\x80"
        "\xF4\x8F\xBF\xBF";
    // The text contains a line feed. If it were not escaped, it would break the object in two and
    // the line count checked next would be wrong.
    auto const lines = parsed("{ \"text\": \"" + verdict::escape_json_text(text) + "\" }\n");
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].size(), 1u);
    EXPECT_EQ(lines[0][0].value, text);
}

// --- Each event's line, from the reporter itself -----------------------------------------------

verdict::CaseDescriptor named(std::string name) {
    // The fields not set here keep their defaults. The benchmark row in event_rows relies on that,
    // as it expects zeros for a position it does not set.
    verdict::CaseDescriptor descriptor;
    descriptor.name = std::move(name);
    return descriptor;
}

// Builds a result from the few figures the rows vary. The expected deviation is the distance
// between max and min: 1242 and 1230 give 12 in the row with throughput.
verdict::BenchmarkResult measured(double median, double min, double max, std::uint64_t throughput) {
    verdict::BenchSummary summary;
    summary.sum = median * 3;
    summary.min = min;
    summary.max = max;
    summary.median = median;
    return {{summary, throughput}};
}

// The fixed figures differ from one another, so a count written under the wrong key shows up in
// the run-end rows. Those rows show neither the total nor the output setting, and the time of
// 412500us appears there as 0.4125.
verdict::RunCounters counters(std::uint64_t passed, std::uint64_t failed, bool show_output) {
    verdict::RunCounters counters;
    counters.total = 9;
    counters.passed = passed;
    counters.failed = failed;
    counters.ignored = 2;
    counters.measured = 1;
    counters.filtered_out = 4;
    counters.exec_time = 412500us;
    counters.show_output = show_output;
    return counters;
}

struct EventRow {
    // Also the key by which LinesReadBackWithTheirEventsMembers finds a row, so each label has to
    // be unique.
    std::string_view label;
    // Drives the reporter; whether every call succeeded and yielded what it should.
    std::function<bool(verdict::Reporter&)> drive;
    std::string line; // without its line feed
};

// A case result with the given outcome, time, output and --show-output setting.
std::function<bool(verdict::Reporter&)> result(verdict::CaseDescriptor descriptor,
                                               verdict::CaseOutcome outcome,
                                               std::optional<verdict::Duration> exec_time,
                                               std::string output, bool show_output = false) {
    // The lambda copies everything it needs, because it is called long after the parameters of
    // result are gone. The counters passed along differ between rows just in the output setting.
    return [=](verdict::Reporter& reporter) {
        return reporter
            .case_result(descriptor, outcome, exec_time, output, counters(0, 0, show_output))
            .ok();
    };
}

std::vector<EventRow> event_rows() {
    using verdict::Reporter;
    // This descriptor has ignore set but no message, so its line is expected to show an empty
    // ignore_message and not to drop the member.
    verdict::CaseDescriptor listed = named("io::reads_\"quoted\"");
    listed.ignore = true;
    listed.source_path = "src\\io\\read.cpp";
    listed.start_line = 12;
    listed.start_col = 6;
    listed.end_line = 12;
    listed.end_col = 30;
    verdict::CaseDescriptor reasoned = named("bench_sum");
    reasoned.ignore = true;
    reasoned.ignore_message = "slow\tand \"loud\"";
    reasoned.source_path = "benches/sum.cpp";
    verdict::CaseDescriptor ignored_plain = named("x");
    ignored_plain.ignore = true;
    // Copied from the plain case before the message is added, so the two ignored rows differ in
    // nothing but that message.
    verdict::CaseDescriptor ignored_reason = ignored_plain;
    ignored_reason.ignore_message = "needs the network \xE2\x80\x94 offline";
    auto const awkward = named("a\"b\\c\td");
    std::string const e_acute = "\xC3\xA9";

    // Some rows give the reporter more than the line may show. A passed case hides its output
    // unless the setting is on, while a failed case shows it regardless. An ignored case drops the
    // time of 1s, and a benchmark drops both its time and its output. In the row that is not
    // UTF-8, the byte FF and the cut-off pair E2 82 each become one U+FFFD, with the valid
    // character between them kept.
    return {
        {"listing start", [](Reporter& r) { return r.listing_start().ok(); },
         R"({ "type": "suite", "event": "discovery" })"},
        {"listed ignored case without message",
         [=](Reporter& r) { return r.case_listed(listed, false).ok(); },
         R"({ "type": "test", "event": "discovered", "name": "io::reads_\"quoted\"", )"
         R"("ignore": true, "ignore_message": "", "source_path": "src\\io\\read.cpp", )"
         R"("start_line": 12, "start_col": 6, "end_line": 12, "end_col": 30 })"},
        {"listed benchmark with message",
         [=](Reporter& r) { return r.case_listed(reasoned, true).ok(); },
         R"({ "type": "benchmark", "event": "discovered", "name": "bench_sum", "ignore": true, )"
         R"("ignore_message": "slow\tand \"loud\"", "source_path": "benches/sum.cpp", )"
         R"("start_line": 0, "start_col": 0, "end_line": 0, "end_col": 0 })"},
        {"listing end",
         [](Reporter& r) {
             // Five tests, two benchmarks and one ignored case. The total of 7 in the line is not
             // passed in; it is the sum of the first two.
             return r.listing_end({5, 2, 1}).ok();
         },
         R"({ "type": "suite", "event": "completed", "tests": 5, "benchmarks": 2, "total": 7, )"
         R"("ignored": 1 })"},
        {"run start", [](Reporter& r) { return r.run_start(3, std::nullopt).ok(); },
         R"({ "type": "suite", "event": "started", "test_count": 3 })"},
        {"shuffled run start",
         [](Reporter& r) { return r.run_start(0, 18446744073709551615u).ok(); },
         R"({ "type": "suite", "event": "started", "test_count": 0, )"
         R"("shuffle_seed": 18446744073709551615 })"},
        {"case start with quote, backslash and tab",
         [=](Reporter& r) { return r.case_start(awkward).ok(); },
         R"({ "type": "test", "event": "started", "name": "a\"b\\c\td" })"},
        {"case timeout", [=](Reporter& r) { return r.case_timeout(named("slow " + e_acute)).ok(); },
         R"({ "type": "test", "event": "timeout", "name": "slow )" + e_acute + R"(" })"},
        {"passed, two seconds, output hidden",
         result(named("stdin_body_accepted"), verdict::Passed{}, 2s, "printed\n"),
         R"({ "type": "test", "name": "stdin_body_accepted", "event": "ok", "exec_time": 2 })"},
        {"passed, output shown", result(awkward, verdict::Passed{}, std::nullopt, "a\r\nb", true),
         R"({ "type": "test", "name": "a\"b\\c\td", "event": "ok", "stdout": "a\r\nb" })"},
        {"passed, nothing printed, output shown",
         result(named("x"), verdict::Passed{}, 1500us, "", true),
         R"({ "type": "test", "name": "x", "event": "ok", "exec_time": 0.0015 })"},
        {"failed, nothing printed", result(named("x"), verdict::Failed{}, std::nullopt, ""),
         R"({ "type": "test", "name": "x", "event": "failed" })"},
        {"failed, output not UTF-8",
         result(named("x"), verdict::Failed{}, 100ns, "\xFF" + e_acute + "\xE2\x82\n\x1b"),
         R"({ "type": "test", "name": "x", "event": "failed", "exec_time": 0.0000001, )"
         R"("stdout": ")" +
             std::string(fffd) + e_acute + std::string(fffd) + R"(\n\u001b" })"},
        {"failed with message",
         result(named("x"), verdict::FailedWithMessage{"two\nlines, caf" + e_acute}, std::nullopt,
                "out"),
         R"({ "type": "test", "name": "x", "event": "failed", "stdout": "out", )"
         R"("message": "two\nlines, caf)" +
             e_acute + R"(" })"},
        {"time limit exceeded",
         result(named("x"), verdict::TimeLimitExceeded{}, 3723s + 5ns, "late"),
         R"({ "type": "test", "name": "x", "event": "failed", "exec_time": 3723.000000005, )"
         R"("stdout": "late", "reason": "time limit exceeded" })"},
        {"ignored without message, timed", result(ignored_plain, verdict::Ignored{}, 1s, ""),
         R"({ "type": "test", "name": "x", "event": "ignored" })"},
        {"ignored with message", result(ignored_reason, verdict::Ignored{}, std::nullopt, ""),
         R"({ "type": "test", "name": "x", "event": "ignored", "message": "needs the network )"
         "\xE2\x80\x94"
         R"( offline" })"},
        {"benchmark without throughput",
         result(named("bench_without_measure"), measured(0, 0, 0, 0), std::nullopt, "", true),
         R"({ "type": "bench", "name": "bench_without_measure", "median": 0, "deviation": 0 })"},
        {"benchmark with throughput, output and a time",
         result(named("bench_sum"), measured(1234.5, 1230, 1242, 42), 1s, "printed", true),
         R"({ "type": "bench", "name": "bench_sum", "median": 1234.5, "deviation": 12, )"
         R"("mib_per_second": 42 })"},
        {"run end, all passed",
         [](Reporter& r) {
             // run_end yields whether the run passed, and that is checked apart from whether the
             // write succeeded. With no failed case it must be true.
             auto const verdict = r.run_end(counters(3, 0, false));
             return verdict.ok() && verdict.value();
         },
         R"({ "type": "suite", "event": "ok", "passed": 3, "failed": 0, "ignored": 2, )"
         R"("measured": 1, "filtered_out": 4, "exec_time": 0.4125 })"},
        {"run end, failures",
         [](Reporter& r) {
             // Two failed cases make the run a failure, so the value must be false even though the
             // call itself succeeds.
             auto const verdict = r.run_end(counters(1, 2, true));
             return verdict.ok() && !verdict.value();
         },
         R"({ "type": "suite", "event": "failed", "passed": 1, "failed": 2, "ignored": 2, )"
         R"("measured": 1, "filtered_out": 4, "exec_time": 0.4125 })"},
    };
}

// Plays each row as a scenario of its own, so the result holds one text per row in the order of
// the rows. The lambdas refer to the elements of the list passed in, which therefore has to
// outlive the call to reports_of.
std::vector<std::string> reported_lines(const std::vector<EventRow>& rows) {
    std::vector<selftest::report::Scenario> scenarios;
    for (auto const& row : rows) {
        scenarios.push_back(
            [&row](verdict::Reporter& reporter) { EXPECT_TRUE(row.drive(reporter)) << row.label; });
    }
    return selftest::report::reports_of<verdict::JsonReporter>(scenarios);
}

TEST(JsonReporter, WritesEachEventAsOneLineOfItsForm) {
    auto const rows = event_rows();
    auto const written = reported_lines(rows);
    // Stops the test before the loop if a text is missing, as both lists are read with the same
    // index.
    ASSERT_EQ(written.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The rows leave out the line feed, so it is added here. Comparing the whole text also
        // catches a second line or a missing line end.
        EXPECT_EQ(written[i], rows[i].line + "\n") << rows[i].label;
    }
}

TEST(JsonReporter, LinesReadBackWithTheirEventsMembers) {
    if (!have_python()) {
        GTEST_SKIP() << "python3 is not installed; it reads the stream back";
    }
    // Joined in row order, the lines form one stream, and the parsed line at an index belongs to
    // the row at the same index.
    auto const rows = event_rows();
    std::string stream;
    for (auto const& line : reported_lines(rows)) {
        stream += line;
    }
    expect_every_line_in_form(stream, "reporter");
    auto const lines = parsed(stream);
    ASSERT_EQ(lines.size(), rows.size());
    auto const member = [&](std::string_view label, std::string_view key) {
        // Looks up the row by its label and reads the parsed line at the same position. A label
        // that matches no row gives an index equal to the size, and at() then throws instead of
        // reading past the end.
        auto const row = std::find_if(rows.begin(), rows.end(),
                                      [&](const EventRow& r) { return r.label == label; });
        return value_of(lines.at(static_cast<std::size_t>(row - rows.begin())), key);
    };
    // Text comes back as given: names, messages, paths, and output decoded.
    EXPECT_EQ(member("listed ignored case without message", "source_path"), "src\\io\\read.cpp");
    EXPECT_EQ(member("case start with quote, backslash and tab", "name"), "a\"b\\c\td");
    EXPECT_EQ(member("passed, output shown", "stdout"), "a\r\nb");
    // The original bytes can't be recovered from the stream: the two replacement characters stand
    // where FF and the incomplete sequence were.
    EXPECT_EQ(member("failed, output not UTF-8", "stdout"),
              std::string(fffd) + "\xC3\xA9" + std::string(fffd) + "\n\x1b");
    EXPECT_EQ(member("ignored with message", "message"), "needs the network \xE2\x80\x94 offline");
}

// --- Whole runs of the built suites ------------------------------------------------------------

TEST(JsonRun, ShowcaseStreamIsTheReferenceForm) {
    // A single thread fixes the order, so each started line is directly followed by its result and
    // the whole stream can be compared as one text.
    auto const ran = run_json(selftest::showcase_suite(), {"--test-threads", "1"});
    // The showcase has cases that fail on purpose, so a correct run exits with 101.
    EXPECT_EQ(ran.exit_code, 101u);
    EXPECT_EQ(ran.err, "");
    std::string const at = "panicked at " + source("examples/showcase.cpp");
    // Builds the line that precedes every result; ok joins it to the line of a case that passed
    // without output or time.
    auto const started = [](std::string_view name) {
        return "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" + std::string(name) +
               "\" }\n";
    };
    auto const ok = [&](std::string_view name) {
        return started(name) + "{ \"type\": \"test\", \"name\": \"" + std::string(name) +
               "\", \"event\": \"ok\" }\n";
    };
    // The names come in alphabetical order, and the totals follow from the lines: nine passed,
    // five failed and two ignored make 16. Without --bench the two benchmarks run as plain tests,
    // so they count as passed and measured stays 0. The positions such as :28:31 refer to lines
    // and columns of examples/showcase.cpp, so moving code there means changing them here.
    EXPECT_EQ(
        steady(ran.out),
        R"({ "type": "suite", "event": "started", "test_count": 16 })"
        "\n" +
            ok("bench_sum_bytes") + ok("bench_without_measure") + ok("expect_fail_any") +
            ok("expect_fail_match") + started("expect_fail_mismatch") +
            R"({ "type": "test", "name": "expect_fail_mismatch", "event": "failed", "stdout": )"
            R"("\nthread 'expect_fail_mismatch' (ID) )" +
            at +
            R"(:28:31:\nbang\n", "message": "panic did not contain expected string\n      )"
            R"(panic message: \"bang\"\n expected substring: \"boom\"" })"
            "\n" +
            started("expect_fail_not") +
            R"({ "type": "test", "name": "expect_fail_not", "event": "failed", "message": "test )"
            R"(did not panic as expected at )" +
            source("examples/showcase.cpp") +
            R"(:29:6" })"
            "\n" +
            started("fails_assertion") +
            R"({ "type": "test", "name": "fails_assertion", "event": "failed", "stdout": )"
            R"("\nthread 'fails_assertion' (ID) )" +
            at +
            R"(:34:5:\nleft was 2, right was 3\n" })"
            "\n" +
            started("fails_by_return") +
            R"({ "type": "test", "name": "fails_by_return", "event": "failed", "stdout": )"
            R"("\nthread 'fails_by_return' (ID) )" +
            at +
            R"(:38:23:\nreturned failure\n" })"
            "\n" +
            started("fails_non_text") +
            R"({ "type": "test", "name": "fails_non_text", "event": "failed", "stdout": )"
            R"("\nthread 'fails_non_text' (ID) )" +
            at +
            R"(:40:6:\na failure payload of type int\n" })"
            "\n" +
            started("ignored_plain") +
            R"({ "type": "test", "name": "ignored_plain", "event": "ignored" })"
            "\n" +
            started("ignored_with_reason") +
            R"({ "type": "test", "name": "ignored_with_reason", "event": "ignored", )"
            R"("message": "slow" })"
            "\n" +
            ok("parser::tests::empty") + ok("passes") + ok("prints_and_passes") +
            ok("prints_from_thread") + ok("sleeps") +
            R"({ "type": "suite", "event": "failed", "passed": 9, "failed": 5, "ignored": 2, )"
            R"("measured": 0, "filtered_out": 0, "exec_time": T })"
            "\n");
}

TEST(JsonRun, TimedRunGivesEveryCaseThatRanATime) {
    auto const ran = run_json(selftest::showcase_suite(), {"--test-threads", "1", "--report-time"});
    EXPECT_EQ(ran.exit_code, 101u);
    // The whole part has no leading zero, and a fraction must end in a digit other than zero. What
    // follows has to be the end of the object or the next member, so 0.0015 is accepted, but 0.50
    // is not.
    std::regex const seconds("\"exec_time\": (0|[1-9][0-9]*)(\\.[0-9]*[1-9])?( }|, )");
    std::size_t results = 0;
    for (auto const& line : lines_of(ran.out)) {
        // This skips the line that starts the run as well as the one that starts each case, since
        // both have the same event text.
        if (line.find("\"event\": \"started\"") != std::string::npos) {
            continue;
        }
        ++results;
        if (line.find("\"event\": \"ignored\"") != std::string::npos) {
            EXPECT_EQ(line.find("exec_time"), std::string::npos) << line;
        } else {
            EXPECT_TRUE(std::regex_search(line, seconds)) << line;
        }
    }
    EXPECT_EQ(results, 17u); // 16 results and the run's end
    // The line feeds on both sides make this match a complete line, so an extra member on an
    // ignored case would make the search fail.
    EXPECT_NE(ran.out.find("\n{ \"type\": \"test\", \"name\": \"ignored_plain\", \"event\": "
                           "\"ignored\" }\n"),
              std::string::npos);
    EXPECT_NE(ran.out.find("\n{ \"type\": \"test\", \"name\": \"ignored_with_reason\", \"event\": "
                           "\"ignored\", \"message\": \"slow\" }\n"),
              std::string::npos);
}

TEST(JsonRun, ShownOutputOfPassingCases) {
    // What the case writes to standard error lands in the stdout member too, after what it wrote
    // to standard output.
    std::string const printed =
        R"({ "type": "test", "name": "prints_and_passes", "event": "ok", "stdout": "to stdout\nto stderr\n" })"
        "\n";
    std::string const quiet = R"({ "type": "test", "name": "prints_and_passes", "event": "ok" })"
                              "\n";
    // The number of threads is not fixed here, so the order of the results may vary. Each expected
    // line is searched for in the stream instead of comparing the whole.
    auto const shown =
        run_json(selftest::showcase_suite(),
                 {"--show-output", "--exact", "prints_and_passes", "passes", "prints_from_thread"});
    EXPECT_EQ(shown.exit_code, 0u);
    EXPECT_NE(shown.out.find(printed), std::string::npos) << shown.out;
    EXPECT_NE(
        shown.out.find(
            R"({ "type": "test", "name": "prints_from_thread", "event": "ok", "stdout": "from child thread\n" })"
            "\n"),
        std::string::npos)
        << shown.out;
    // A case that printed nothing has no stdout member, even with --show-output.
    EXPECT_NE(shown.out.find(R"({ "type": "test", "name": "passes", "event": "ok" })"
                             "\n"),
              std::string::npos)
        << shown.out;
    // The same case again without --show-output: its printed text must leave no trace in the line.
    auto const hidden = run_json(selftest::showcase_suite(), {"--exact", "prints_and_passes"});
    EXPECT_NE(hidden.out.find(quiet), std::string::npos) << hidden.out;
}

TEST(JsonRun, BenchmarksGiveTheirFiguresAndTheRestIsIgnored) {
    auto const ran = run_json(selftest::showcase_suite(), {"--bench", "--test-threads", "1"});
    // The cases that would fail are ignored in a benchmark run, so the exit code is 0.
    EXPECT_EQ(ran.exit_code, 0u);
    auto const lines = lines_of(ran.out);
    // One line starts the run, each of the 16 cases has two, and one ends the run: 1 + 32 + 1 =
    // 34.
    ASSERT_EQ(lines.size(), 34u) << ran.out;
    std::regex const with_throughput(R"(\{ "type": "bench", "name": "bench_sum_bytes", "median": )"
                                     "(0|[1-9][0-9]*)(\\.[0-9]*[1-9])?"
                                     R"(, "deviation": )"
                                     "(0|[1-9][0-9]*)(\\.[0-9]*[1-9])?"
                                     R"(, "mib_per_second": [1-9][0-9]* \})");
    // The benchmarks come last in this run. Counting back from the end there are the run's end,
    // the result and start of bench_without_measure, and then the result of bench_sum_bytes,
    // fourth from last.
    EXPECT_TRUE(std::regex_match(lines[lines.size() - 4], with_throughput)) << ran.out;
    EXPECT_EQ(
        lines[lines.size() - 2],
        R"({ "type": "bench", "name": "bench_without_measure", "median": 0, "deviation": 0 })");
    EXPECT_EQ(steady(lines.back()),
              R"({ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 14, )"
              R"("measured": 2, "filtered_out": 0, "exec_time": T })");
    // Index 0 is the start of the run and index 1 the start of the first case, so index 2 is the
    // first result. It is an ignored test, which shows that the tests come ahead of the
    // benchmarks.
    EXPECT_EQ(lines[2], R"({ "type": "test", "name": "expect_fail_any", "event": "ignored" })");
}

TEST(JsonRun, RunThatSelectsNothingStartsAndEnds) {
    // No name matches the filter, so all 16 cases are filtered out. That is a passed run with exit
    // code 0, and the stream still has both its start and its end.
    auto const ran = run_json(selftest::showcase_suite(), {"no_case_has_this_name"});
    EXPECT_EQ(ran.exit_code, 0u);
    EXPECT_EQ(steady(ran.out),
              R"({ "type": "suite", "event": "started", "test_count": 0 })"
              "\n"
              R"({ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 0, )"
              R"("measured": 0, "filtered_out": 16, "exec_time": T })"
              "\n");
}

TEST(JsonRun, EarlyStopStillEndsTheRun) {
    auto const ran = run_json(selftest::showcase_suite(), {"--fail-fast", "--test-threads", "1"});
    EXPECT_EQ(ran.exit_code, 101u);
    auto const lines = lines_of(ran.out);
    ASSERT_FALSE(lines.empty());
    // The count announced at the start is that of the selected cases, not of those that get to run
    // before the stop.
    EXPECT_EQ(lines.front(), R"({ "type": "suite", "event": "started", "test_count": 16 })");
    std::smatch counts;
    // The match results point into the last line, so the list of lines must stay alive while the
    // counts are read.
    ASSERT_TRUE(std::regex_match(lines.back(), counts,
                                 std::regex(R"(\{ "type": "suite", "event": "failed", "passed": )"
                                            R"((\d+), "failed": (\d+), "ignored": (\d+), )"
                                            R"("measured": (\d+), "filtered_out": 0, )"
                                            R"("exec_time": [0-9.]+ \})")))
        << lines.back();
    // Adds passed, failed, ignored and measured; group 0 is the whole match and is left out. Cases
    // that were not reached appear in no count, so the sum stays below 16. In the order of the
    // reference run, four cases pass before the first failure, which gives 5.
    std::uint64_t sum = 0;
    for (int i = 1; i <= 4; ++i) {
        sum += std::stoull(counts[i].str());
    }
    EXPECT_EQ(counts[2].str(), "1");
    EXPECT_LT(sum, 16u);
    // The first failure is the last result.
    EXPECT_NE(
        lines[lines.size() - 2].find("\"name\": \"expect_fail_mismatch\", \"event\": \"failed\""),
        std::string::npos);
}

TEST(JsonRun, CaseOverItsTimeLimitFailsWithTheReason) {
    // The sleep is made long enough to pass the time limit set beside it. The option --ensure-time
    // puts the time on the line by itself, without --report-time, and as the case prints nothing
    // there is no stdout member between the time and the reason.
    auto const ran = run_json(selftest::showcase_suite(), {"--ensure-time", "--exact", "sleeps"},
                              {{"SHOWCASE_SLEEP_MS", "30"}, {"VERDICT_TIME_INTEGRATION", "1,2"}});
    EXPECT_EQ(ran.exit_code, 101u);
    EXPECT_NE(steady(ran.out).find(R"({ "type": "test", "name": "sleeps", "event": "failed", )"
                                   R"("exec_time": T, "reason": "time limit exceeded" })"
                                   "\n"),
              std::string::npos)
        << ran.out;
}

TEST(JsonRun, IntakeSuiteAgainstTheStandIn) {
    // Three threads let the three cases run side by side, so their lines may interleave. The first
    // and last lines still have fixed places and are checked on their own.
    auto const ran = run_json(selftest::intake_suite(), {"--test-threads", "3", "--report-time"},
                              with_standin());
    EXPECT_EQ(ran.exit_code, 0u) << ran.out << ran.err;
    // The times are put in their fixed form before the sort, since they would otherwise differ
    // from the expected lines. The list is not const because its middle part is sorted in place.
    auto lines = lines_of(steady(ran.out));
    ASSERT_EQ(lines.size(), 8u) << ran.out;
    EXPECT_EQ(lines.front(), R"({ "type": "suite", "event": "started", "test_count": 3 })");
    EXPECT_EQ(lines.back(), R"({ "type": "suite", "event": "ok", "passed": 3, "failed": 0, )"
                            R"("ignored": 0, "measured": 0, "filtered_out": 0, "exec_time": T })");
    // Results come in order of completion: compared as a set.
    std::sort(lines.begin() + 1, lines.end() - 1);
    // Both sides are sorted the same way, so this checks that each start and each result is there
    // exactly once, but not that a start comes before its result.
    std::vector<std::string> expected;
    for (auto const* name : {"message_file_body_accepted", "positional_mangled_body_rejected",
                             "stdin_body_accepted"}) {
        expected.push_back(R"({ "type": "test", "event": "started", "name": ")" +
                           std::string(name) + "\" }");
        expected.push_back(R"({ "type": "test", "name": ")" + std::string(name) +
                           R"(", "event": "ok", "exec_time": T })");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 1), expected);
}

// The fake tool writes this on standard error and accepts every body, so all three cases fail
// and their output quotes it: quotes, a backslash, terminal colours, DEL, SOH, a carriage return,
// a tab, U+FFFE, non-ASCII text and a byte that is not UTF-8.
constexpr std::string_view awkward_stderr =
    R"(q"a\\b&c<d>e]]>f<?g\x1b[31m\x7f\x01caf\xc3\xa9\xff\x0d\nz\x09t\xef\xbf\xbe/)";

// The variable holds the escapes spelled out, because awkward_stderr is a raw literal: \x1b is
// four characters there. The expected texts in the tests below show them as the single bytes they
// name.
Environment with_awkward_tool() {
    return {{"VERDICT_TOOL_quill", selftest::fake_quill().string()},
            {"FAKE_QUILL_STDERR", std::string(awkward_stderr)}};
}

TEST(JsonRun, FailingIntakeCasesCarryTheToolsTextEscaped) {
    auto const ran =
        run_json(selftest::intake_suite(), {"--test-threads", "1"}, with_awkward_tool());
    EXPECT_EQ(ran.exit_code, 101u);
    // The ordinary literals between the raw ones hold real bytes, which a raw literal can't
    // express. The byte FF has become U+FFFD, whereas U+FFFE is valid UTF-8 and goes through
    // unchanged.
    std::string const escaped = R"(stderr=q\"a\\b&c<d>e]]>f<?g\u001b[31m\u007f\u0001caf)"
                                "\xC3\xA9\xEF\xBF\xBD"
                                R"(\r\nz\tt)"
                                "\xEF\xBF\xBE/";
    auto const lines = lines_of(ran.out);
    ASSERT_EQ(lines.size(), 8u) << ran.out;
    // With one thread the lines alternate after the first, so the three results are at 2, 4 and 6.
    for (std::size_t i : {2u, 4u, 6u}) {
        // The stdout member follows the event directly, since no time was asked for, and the text
        // opens with the report of the failed thread.
        EXPECT_NE(lines[i].find(R"(", "event": "failed", "stdout": "\nthread ')"),
                  std::string::npos)
            << lines[i];
        EXPECT_NE(lines[i].find(escaped), std::string::npos) << lines[i];
    }
}

TEST(JsonRun, FailingIntakeOutputReadsBackAsTheToolsText) {
    if (!have_python()) {
        GTEST_SKIP() << "python3 is not installed; it reads the stream back";
    }
    auto const ran =
        run_json(selftest::intake_suite(), {"--test-threads", "1"}, with_awkward_tool());
    // The same text after the parser has undone the escaping. The literal is split after \x01
    // because a hexadecimal escape takes in as many digits as follow, and the c, a and f of the
    // next word are all such digits.
    std::string const text = "stderr=q\"a\\b&c<d>e]]>f<?g\x1b[31m\x7f\x01"
                             "caf\xC3\xA9\xEF\xBF\xBD\r\nz\tt\xEF\xBF\xBE/\n";
    auto const lines = parsed(ran.out);
    ASSERT_EQ(lines.size(), 8u);
    for (std::size_t i : {2u, 4u, 6u}) {
        // A line without the member gives empty text, so the search below fails with a message and
        // the loop can go on to the next result.
        auto const output = value_of(lines[i], "stdout").value_or("");
        EXPECT_NE(output.find(text), std::string::npos) << output;
    }
}

TEST(JsonRun, EveryLineOfEachKindOfRunReadsBackInItsForm) {
    if (!have_python()) {
        GTEST_SKIP() << "python3 is not installed; it reads the stream back";
    }
    struct Run {
        std::filesystem::path suite;
        std::vector<std::string> arguments;
        Environment environment;
    };
    auto const showcase = selftest::showcase_suite();
    auto const intake = selftest::intake_suite();
    // The runs are chosen to bring out the different events and optional members: times, shown
    // output, benchmark figures, a seed, an early stop, an empty selection, a listing, a time
    // limit and awkward text. Several of them fail by design, so the exit codes are not looked at,
    // just the form of the lines.
    Run const runs[] = {
        {showcase, {"--test-threads", "1"}, {}},
        {showcase, {"--report-time", "--show-output"}, {}},
        {showcase, {"--bench"}, {}},
        {showcase, {"--include-ignored", "--shuffle-seed", "7"}, {}},
        {showcase, {"--fail-fast", "--test-threads", "1"}, {}},
        {showcase, {"no_case_has_this_name"}, {}},
        {showcase, {"--list"}, {}},
        {showcase,
         {"--ensure-time", "--exact", "sleeps"},
         {{"SHOWCASE_SLEEP_MS", "30"}, {"VERDICT_TIME_INTEGRATION", "1,2"}}},
        {intake, {}, with_standin()},
        {intake, {"--report-time"}, with_awkward_tool()},
    };
    for (auto const& run : runs) {
        auto const ran = run_json(run.suite, run.arguments, run.environment);
        // The arguments serve as the label, so a failure tells which run produced the line.
        expect_every_line_in_form(ran.out, ::testing::PrintToString(run.arguments));
    }
}

TEST(JsonRun, AFailedWriteEndsTheRunWithWholeLinesWritten) {
    // The fault suite's standard output fails after the given number of writes; one write a
    // line means the lines before the failure stay whole.
    auto const whole =
        run_json(selftest::fault_suite(), {"--exact", "passes", "passes_too", "--test-threads=1"});
    // The lines of a run without a fault are the model for the cut ones: a start, two for each of
    // the two cases, and an end, so six.
    auto const lines = lines_of(whole.out);
    ASSERT_EQ(lines.size(), 6u) << whole.out;
    // Covers a failure at each line, from the very first write to the last. Allowing six writes
    // would let the run finish, so the loop stops at five.
    for (std::size_t writes = 0; writes < lines.size(); ++writes) {
        // The arguments must be those of the whole run. One thread keeps the order equal, without
        // which the output could not be compared with the first lines of that run.
        auto const ran = run_json(selftest::fault_suite(),
                                  {"--exact", "passes", "passes_too", "--test-threads=1"},
                                  {{"FAULT_STDOUT_AFTER", std::to_string(writes)}});
        std::string written;
        for (std::size_t i = 0; i < writes; ++i) {
            // lines_of has removed the line feeds, so each is put back. With two writes allowed,
            // the expected output is the start of the run and the start of the first case.
            written += lines[i] + "\n";
        }
        EXPECT_EQ(ran.out, written) << writes;
        EXPECT_EQ(ran.err, "error: io error when listing tests: BrokenPipe: the reader has gone\n");
        // Both cases pass, so the exit code comes from the failed write. It is 101 even when five
        // lines got out and nothing but the end of the run was lost.
        EXPECT_EQ(ran.exit_code, 101u);
    }
}

} // namespace
