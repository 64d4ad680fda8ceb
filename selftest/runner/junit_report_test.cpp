// The JUnit XML report: class and test names, attribute and output text, the document the
// reporter writes, and whole runs of the built suites, read back by a real XML parser and checked
// against the JUnit schema where the tools are installed.
#include "runner/report/junit_report.hpp"
#include "runner/report/xml_text.hpp"
#include "runner/report_support.hpp"
#include "runner/util/text.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

namespace {

namespace platform = verdict::platform;
using namespace std::chrono_literals;
using selftest::report::have_python;
using selftest::report::have_xmllint;

using Environment = std::vector<std::pair<std::string, std::string>>;

// UTF-8 form of U+FFFD, which stands in the expected texts wherever a forbidden character or an
// undecodable byte was replaced. It is a view, so it has to become a std::string before it can be
// joined with "+"; hence the local "r" copies further down.
constexpr std::string_view fffd = "\xEF\xBF\xBD";
// No line feed follows the declaration. The reporter writes it on its own when a run starts, so a
// run that stops right there leaves exactly these bytes.
constexpr std::string_view declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// Both containers are taken by value and extended here. The format options go in front of the
// caller's arguments, so {"--exact", "sleeps"} is run as "-Zunstable-options --format junit
// --exact sleeps".
platform::ChildOutput run_junit(const std::filesystem::path& suite,
                                std::vector<std::string> arguments, Environment environment = {}) {
    arguments.insert(arguments.begin(), {"-Zunstable-options", "--format", "junit"});
    environment.emplace_back("VERDICT_UNSTABLE", "1");
    return selftest::run_program(suite, arguments, environment);
}

Environment with_standin() {
    return {{"VERDICT_TOOL_quill", selftest::standin_quill().string()}};
}

// The fake tool writes this on standard error and accepts every body, so all three cases fail
// and their output quotes it: markup, "]]>", "<?", terminal colours, DEL, SOH, a carriage return,
// a tab, U+FFFE, non-ASCII text and a byte that is not UTF-8.
Environment with_awkward_tool() {
    // The text is a raw string, so the variable holds printable escapes such as \x1b and the fake
    // tool turns them into bytes. The doubled backslash therefore comes out as a single one in the
    // expected output of the tests that use this.
    return {{"VERDICT_TOOL_quill", selftest::fake_quill().string()},
            {"FAKE_QUILL_STDERR",
             R"(q"a\\b&c<d>e]]>f<?g\x1b[31m\x7f\x01caf\xc3\xa9\xff\x0d\nz\x09t\xef\xbf\xbe/)"}};
}

// Thread ids and times vary from run to run; they are put in a fixed form before comparing.
std::string steady(std::string text) {
    // The closing quote and "panicked at" are part of the pattern, so "thread 'a' (4711) panicked
    // at" becomes "thread 'a' (ID) panicked at" while other numbers in brackets, such as doc line
    // numbers, keep their value.
    text =
        std::regex_replace(text, std::regex("' \\([0-9]+\\) panicked at "), "' (ID) panicked at ");
    return text;
}

std::string source(std::string path) {
    if (platform::path_separator == '\\') {
        // Just the first slash is replaced and the result of find is used as an index unchecked,
        // so the path must hold exactly one slash, as "examples/showcase.cpp" does.
        path[path.find('/')] = '\\';
    }
    return path;
}

// Everything up to the first case, byte for byte, including the space before ">". The counts stand
// ahead of the cases, so the reporter can write this part only once the run is over. The
// parameters are in the order of the attributes: failures, tests, skipped.
std::string suite_head(int failures, int tests, int skipped) {
    return std::string(declaration) +
           "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" "
           "failures=\"" +
           std::to_string(failures) + "\" tests=\"" + std::to_string(tests) + "\" skipped=\"" +
           std::to_string(skipped) + "\" >";
}

// Closes a complete document. Its last character is the one line feed of the whole report, since
// line feeds inside texts are written as "&#xA;".
constexpr std::string_view suite_tail = "<system-out/><system-err/></testsuite></testsuites>\n";

// --- Names and text --------------------------------------------------------------------------

TEST(JunitNames, SplitByTheCasesKind) {
    using verdict::CaseKind;
    struct Row {
        CaseKind kind;
        std::string_view name;
        std::string_view class_name;
        std::string_view test_name;
    };
    // A unit name is split at its last "::", with separators counted from the left and without
    // overlap. In "a:::b" the first match is at index 1 and leaves ":b", whereas a search from the
    // right would match at index 2 and give "a:" and "b". Separators inside angle brackets don't
    // count, and a name without one gets the class "top". A doc name is split and trimmed only if
    // " - " occurs exactly once; otherwise it stays whole under "doc".
    Row const rows[] = {
        {CaseKind::Unit, "parser::tests::empty", "parser::tests", "empty"},
        {CaseKind::Unit, "smoke", "top", "smoke"},
        {CaseKind::Unit, "a::b", "a", "b"},
        {CaseKind::Unit, "a::::b", "a::", "b"},
        {CaseKind::Unit, "a:::b", "a", ":b"}, // split from the left: "a" and ":b"
        {CaseKind::Unit, "::lead", "", "lead"},
        {CaseKind::Unit, "trail::", "trail", ""},
        {CaseKind::Unit, "one:colon", "top", "one:colon"},
        {CaseKind::Unit, "", "top", ""},
        // A typed case's type, as written, is part of the test name whatever it holds.
        {CaseKind::Unit, "storage::starts_empty<std::string>", "storage",
         "starts_empty<std::string>"},
        {CaseKind::Unit, "starts_empty<std::map<int, std::string>>", "top",
         "starts_empty<std::map<int, std::string>>"},
        {CaseKind::Unit, "a::b<c::d<e::f>, g::h>::i", "a::b<c::d<e::f>, g::h>", "i"},
        {CaseKind::Integration, "parser::tests::empty", "integration", "parser::tests::empty"},
        {CaseKind::Integration, "stdin_body_accepted", "integration", "stdin_body_accepted"},
        {CaseKind::Doc, "src/lib.rs - foo (line 3)", "src/lib.rs", "foo (line 3)"},
        {CaseKind::Doc, " \tsrc/lib.rs  -  Foo::bar (line 12)\n", "src/lib.rs",
         "Foo::bar (line 12)"},
        {CaseKind::Doc, "src/lib.rs - a-b (line 1)", "src/lib.rs", "a-b (line 1)"},
        {CaseKind::Doc, "src/lib.rs-foo", "doc", "src/lib.rs-foo"},
        {CaseKind::Doc, "src/lib.rs - foo - bar", "doc", "src/lib.rs - foo - bar"},
        {CaseKind::Doc, "", "doc", ""},
        {CaseKind::Unknown, "x::y - z", "unknown", "x::y - z"},
    };
    for (auto const& row : rows) {
        verdict::CaseDescriptor descriptor;
        descriptor.name = row.name;
        descriptor.case_kind = row.kind;
        auto const [class_name, test_name] = verdict::split_case_name(descriptor);
        EXPECT_EQ(class_name, row.class_name) << row.name;
        EXPECT_EQ(test_name, row.test_name) << row.name;
    }
}

// Line feeds must become "&#xA;", because an XML reader turns a raw one in an attribute into a
// space. Tabs and carriage returns are passed on raw, so they do come back as spaces. The value is
// put between double quotes, so the apostrophe and ">" need no reference. An existing "&amp;" is
// escaped again, which makes the reader return the text as it was given.
TEST(JunitText, AttributesGetReferencesAndLoseForbiddenCharacters) {
    struct Row {
        std::string_view text;
        std::string escaped;
    };
    std::string const r(fffd);
    // The row of control characters gives its length, because a view made from the literal alone
    // would end at the leading NUL and be empty. Seven bytes go in and seven replacements come
    // out. DEL is a legal XML 1.0 character and stays, while U+FFFE and U+FFFF are not and are
    // replaced.
    Row const rows[] = {
        {"plain", "plain"},
        {R"(a&b<c>d"e'f)", "a&amp;b&lt;c>d&quot;e'f"},
        {"&amp;", "&amp;amp;"},
        {"line one\nline two\nline three", "line one&#xA;line two&#xA;line three"},
        {"tab\tcr\r", "tab\tcr\r"},
        {std::string_view("\0\x01\x08\x0b\x0c\x1b\x1f", 7), r + r + r + r + r + r + r},
        {"\x1b[31mred", r + "[31mred"},
        {"del\x7f", "del\x7f"},
        {"\xEF\xBF\xBE \xEF\xBF\xBF \xEF\xBF\xBD", r + " " + r + " " + r},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"bad\xFF", "bad" + r},
        {"]]>", "]]>"},
    };
    for (auto const& row : rows) {
        EXPECT_EQ(verdict::escape_xml_attribute(row.text), row.escaped) << row.text;
    }
}

// A section cannot contain its own end marker, so "]]>" is divided after the brackets: "x]]>y"
// becomes one section holding "x]]" and a second holding ">y", and a reader joins them again. "<?"
// is divided between its two characters. References are not expanded inside a section, so each
// line feed stands between sections as "&#xA;".
TEST(JunitText, OutputIsSplitIntoSectionsAtLineFeedsAndEndMarkers) {
    struct Row {
        std::string_view bytes;
        std::string wrapped;
    };
    std::string const r(fffd);
    // Empty pieces are treated differently by position. At the start or end of the text they get
    // an empty section, so "\n" gives two of them around the reference, but between two line feeds
    // nothing is written, so "a\n\nb" has just two sections.
    Row const rows[] = {
        {"hi", "<![CDATA[hi]]>"},
        {"a\nb", "<![CDATA[a]]>&#xA;<![CDATA[b]]>"},
        {"a\n\nb", "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>"},
        {"a\n", "<![CDATA[a]]>&#xA;<![CDATA[]]>"},
        {"\na", "<![CDATA[]]>&#xA;<![CDATA[a]]>"},
        {"\n", "<![CDATA[]]>&#xA;<![CDATA[]]>"},
        {"x]]>y", "<![CDATA[x]]]]><![CDATA[>y]]>"},
        {"]]>]]>", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
        {"<?", "<![CDATA[<]]><![CDATA[?]]>"},
        {"<?xml?>", "<![CDATA[<]]><![CDATA[?xml?>]]>"},
        {"]]>\n", "<![CDATA[]]]]><![CDATA[>]]>&#xA;<![CDATA[]]>"},
        {"<&>\"'", "<![CDATA[<&>\"']]>"},
        {"a\r\nb\tc", "<![CDATA[a\r]]>&#xA;<![CDATA[b\tc]]>"},
        {"\x1b[31mred\x7f", "<![CDATA[" + r + "[31mred\x7f]]>"},
        {"bad\xFF\xEF\xBF\xBF", "<![CDATA[bad" + r + r + "]]>"},
    };
    for (auto const& row : rows) {
        EXPECT_EQ(verdict::wrap_cdata(row.bytes), row.wrapped) << row.bytes;
    }
}

// --- Documents read back by an XML parser -----------------------------------------------------

struct Element {
    // Nesting level with the root at 0: the suite is at 1, a case at 2, and a case's failure or
    // output at 3. The layout checks tell a case's output from the suite's own closing elements by
    // this.
    int depth = 0;
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attributes; // in the order written
    // Unset when the script reported no text for the element, which is how the suite's empty
    // system-out is told from a case's output.
    std::optional<std::string> text;
    std::optional<std::string> tail;

    // An absent attribute yields the marker "(none)", so a test can tell it from one that is
    // present but empty without handling an optional.
    std::string attribute(std::string_view name) const {
        for (auto const& [key, value] : attributes) {
            if (key == name) {
                return value;
            }
        }
        return "(none)";
    }
    // Keeps the order of the document, so comparing the result with a list checks the order of the
    // attributes as well as their presence.
    std::vector<std::string> attribute_names() const {
        std::vector<std::string> names;
        for (auto const& attribute : attributes) {
            names.push_back(attribute.first);
        }
        return names;
    }
};

// The document's elements in document order, as python3's XML parser reads them.
std::vector<Element> read_xml(std::string_view document) {
    using selftest::report::from_hex;
    auto const ran = selftest::report::run_script("read_xml.py", std::string(document));
    // The function returns a value, so the fatal ASSERT form can't be used here. After a failed
    // script the code goes on with whatever was printed, possibly nothing, and callers check the
    // number of elements before indexing.
    EXPECT_EQ(ran.exit_code, 0u) << ran.err << document;
    std::vector<Element> elements;
    for (auto const& line : selftest::report::lines_of(ran.out)) {
        // A line holds the depth, the tag and then one token for each value. Values are in
        // hexadecimal, so spaces and line feeds in them can't disturb the split into lines and
        // tokens.
        auto const tokens = selftest::report::split(line, ' ');
        Element element;
        element.depth = std::stoi(std::string(tokens[0]));
        element.tag = tokens[1];
        for (std::size_t i = 2; i < tokens.size(); ++i) {
            auto const token = tokens[i];
            auto const equals = token.find('=');
            auto const value = from_hex(token.substr(equals + 1));
            if (token.front() == '@') {
                // The name lies between the "@" and the "=". For "@name=6869" the equals sign is
                // at index 5, so substr(1, 4) gives "name", and the decoded value is "hi".
                element.attributes.emplace_back(token.substr(1, equals - 1), value);
            } else if (token.starts_with("text=")) {
                element.text = value;
            } else {
                element.tail = value;
            }
        }
        elements.push_back(std::move(element));
    }
    return elements;
}

// Text as an XML reader gives it back: decoded, the forbidden characters replaced, carriage
// returns read as line feeds and, in attributes, white space other than "&#xA;" as spaces.
std::string as_read(std::string_view bytes, bool attribute) {
    // Decoding comes first, so bytes that are not UTF-8 are already U+FFFD when the loop looks for
    // characters XML forbids, and the three-byte comparisons below meet well-formed text.
    std::string const text = verdict::lossy_utf8(bytes);
    std::string read;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        // Carriage returns are handled ahead of the general control-character test, which would
        // otherwise replace them. "\r\n" reads back as a space and a line feed in an attribute. In
        // output it gives two line feeds, because the section ends between the two characters and
        // the reader can't join them into one line end.
        if (c == '\r' || (c == '\t' && attribute)) {
            read += attribute ? ' ' : '\n';
        } else if (c < 0x20 && c != '\t' && c != '\n') {
            read += fffd;
        } else if (text.compare(i, 3, "\xEF\xBF\xBE") == 0 ||
                   text.compare(i, 3, "\xEF\xBF\xBF") == 0) {
            read += fffd;
            // The character takes three bytes. Skipping two here and one in the loop header moves
            // past all of it, so it yields one replacement and its continuation bytes are not
            // copied.
            i += 2;
        } else {
            read += static_cast<char>(c);
        }
    }
    return read;
}

TEST(JunitText, AttributeAndOutputTextComeBackFromAnXmlParser) {
    if (!have_python()) {
        GTEST_SKIP() << "python3 is not installed; its XML parser reads the text back";
    }
    // Built byte by byte because the first one is NUL. std::string keeps it as content, so the
    // text is 32 bytes long.
    std::string every_control;
    for (int byte = 0; byte < 0x20; ++byte) {
        every_control += static_cast<char>(byte);
    }
    // Several texts hold section openers, end markers or pieces of both. Sections don't nest, so
    // an opener inside one is plain text, and only the end marker has to be divided.
    std::vector<std::string> const texts = {
        "plain",
        "a\nb",
        "a\n\nb",
        "a\n",
        "\n",
        "x]]>y",
        "]]]>",
        "]]>]]>",
        "<![CDATA[inner]]>",
        "x<![CDATA[\ny",
        "<]]><![CDATA[?",
        "<?xml version=\"1.0\"?>",
        "&amp; &lt; \" ' > < &",
        "tab\there, cr\r, crlf\r\nend",
        every_control,
        "\x7f caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
        "bad \xFF\xC0\x80 bytes",
        "\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD",
    };
    // All texts share one document and each is used twice, as an attribute and as content, so a
    // single parser run covers them. The price is that one badly escaped text makes the whole
    // document unreadable.
    std::string document = "<r>";
    for (auto const& text : texts) {
        document += "<c a=\"" + verdict::escape_xml_attribute(text) + "\">" +
                    verdict::wrap_cdata(text) + "</c>";
    }
    document += "</r>";
    auto const elements = read_xml(document);
    // The root element "r" comes first in document order, which explains the extra one here and
    // the offset of one in the loop.
    ASSERT_EQ(elements.size(), texts.size() + 1);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto const& element = elements[i + 1];
        EXPECT_EQ(element.attribute("a"), as_read(texts[i], true)) << texts[i];
        // A missing text counts as empty, because a parser may report no text at all for an
        // element without content.
        EXPECT_EQ(element.text.value_or(""), as_read(texts[i], false)) << texts[i];
    }
}

// The JUnit schema CI servers validate documents against, a copy kept with the tests.
std::filesystem::path schema() {
    return selftest::source_root() / "selftest" / "data" / "jenkins-xunit-junit-10.xsd";
}

// Gives the reason why the schema check can't run, or an empty string when it can. The callers use
// the result both as the condition and as the skip message.
std::string schema_missing() {
    if (!have_xmllint()) {
        return "xmllint is not installed";
    }
    if (!std::filesystem::exists(schema())) {
        return "the schema is not at " + schema().string();
    }
    return "";
}

void expect_schema_valid(std::string_view document, std::string_view label) {
    // The final "-" makes xmllint read the document from standard input, and "--noout" stops it
    // from printing the document back, leaving its messages on standard error for the failure
    // text.
    auto const ran = selftest::report::run_tool(
        "xmllint", {"--noout", "--schema", schema().string(), "-"}, std::string(document));
    // A fatal check protects the dereferences below. It ends this helper only, not the test that
    // called it, and works here because the function returns void.
    ASSERT_TRUE(ran.has_value());
    EXPECT_EQ(ran->exit_code, 0u) << label << ": " << ran->err << document;
}

// The layout every document has: one suite in the set, its attributes in order, then the cases
// with their attributes in order, their failure and output elements, and the empty pair last.
// Yields the case elements.
std::vector<Element> expect_report_layout(std::string_view document, std::string_view label) {
    auto const elements = read_xml(document);
    using Names = std::vector<std::string>;
    // The smallest complete document has four elements: the set, the suite and the closing pair,
    // as in a run that selects nothing. With fewer, the fixed indexes below would be out of range.
    if (elements.size() < 4) {
        ADD_FAILURE() << label << ": too few elements";
        return {};
    }
    EXPECT_EQ(elements[0].tag, "testsuites") << label;
    EXPECT_EQ(elements[1].tag, "testsuite") << label;
    EXPECT_EQ(elements[1].attribute_names(),
              (Names{"name", "package", "id", "errors", "failures", "tests", "skipped"}))
        << label;
    EXPECT_EQ(elements[elements.size() - 2].tag, "system-out") << label;
    EXPECT_EQ(elements.back().tag, "system-err") << label;
    std::vector<Element> cases;
    int failures = 0;
    // The bound leaves out the closing pair, whose system-out is at depth 2 and would otherwise be
    // taken for a case. Adding 2 to the index instead of subtracting it from the size keeps the
    // unsigned arithmetic from wrapping. With 13 elements the index runs from 2 to 10.
    for (std::size_t i = 2; i + 2 < elements.size(); ++i) {
        auto const& element = elements[i];
        if (element.depth == 2) {
            EXPECT_EQ(element.tag, "testcase") << label;
            EXPECT_EQ(element.attribute_names(), (Names{"classname", "name", "time"})) << label;
            cases.push_back(element);
        } else if (element.tag == "failure") {
            ++failures;
            EXPECT_EQ(element.depth, 3) << label;
            // A failure without a text of its own has no message attribute at all, rather than an
            // empty one. When there is a message, it comes before the type.
            EXPECT_TRUE(element.attribute_names() == Names{"type"} ||
                        element.attribute_names() == (Names{"message", "type"}))
                << label;
        } else {
            EXPECT_EQ(element.tag, "system-out") << label;
            EXPECT_EQ(element.depth, 3) << label;
        }
    }
    // Failures must agree with the elements counted. The "tests" attribute is deliberately left
    // out of this comparison, since ignored cases and those an early stop never reached are
    // counted there without having an element.
    EXPECT_EQ(elements[1].attribute("failures"), std::to_string(failures)) << label;
    return cases;
}

// --- The document, from the reporter itself ---------------------------------------------------

verdict::CaseDescriptor described(std::string name, verdict::CaseKind kind) {
    verdict::CaseDescriptor descriptor;
    descriptor.name = std::move(name);
    descriptor.case_kind = kind;
    return descriptor;
}

// The time of a benchmark element is the sum. The other figures are derived with different
// divisors, so that for a nonzero sum none of them can pass for it: 12345.5 has a maximum of
// 6172.75, which would show up as a mismatch.
verdict::BenchmarkResult measured(double sum) {
    verdict::BenchSummary summary;
    summary.sum = sum;
    summary.min = sum / 4;
    summary.max = sum / 2;
    summary.median = sum / 3;
    return {{summary, 42}};
}

// One case as the reporter is told about it. An unset exec_time appears in the document as
// time="0".
struct Finished {
    verdict::CaseDescriptor descriptor;
    verdict::CaseOutcome outcome;
    std::optional<verdict::Duration> exec_time;
    std::string output;
};

// A run of the finished cases: the start, each case's events, then the end, which must yield
// `passes`.
selftest::report::Scenario run_of(std::uint64_t total, std::vector<Finished> finished,
                                  verdict::RunCounters counters, bool passes) {
    // The closure copies its captures because it is called later, after the arguments of run_of
    // are gone. The captured counters are const inside it, so the total is set on a local copy.
    return [=](verdict::Reporter& reporter) {
        EXPECT_TRUE(reporter.run_start(total, std::nullopt).ok());
        auto tally = counters;
        tally.total = total;
        for (auto const& entry : finished) {
            EXPECT_TRUE(reporter.case_start(entry.descriptor).ok());
            // Every case gets a timeout notice, including those that pass. The expected documents
            // show no trace of it: a timeout failure comes from the outcome alone.
            EXPECT_TRUE(reporter.case_timeout(entry.descriptor).ok());
            // The tally given with every result already holds the final counts instead of growing
            // from case to case, so these scenarios don't exercise running totals.
            EXPECT_TRUE(reporter
                            .case_result(entry.descriptor, entry.outcome, entry.exec_time,
                                         entry.output, tally)
                            .ok());
        }
        // The value of run_end is the verdict on the run, so a failing run is a successful call
        // that yields false. Both are checked: ok() for the writing and value() for the verdict.
        auto const ended = reporter.run_end(tally);
        EXPECT_TRUE(ended.ok() && ended.value() == passes);
    };
}

// The execution time is set to one second although no expected document mentions it, because the
// suite element of this report has no time attribute.
verdict::RunCounters tallied(std::uint64_t failed, std::uint64_t ignored, bool show_output) {
    verdict::RunCounters counters;
    counters.failed = failed;
    counters.ignored = ignored;
    counters.show_output = show_output;
    counters.exec_time = 1s;
    return counters;
}

// The order of the rows matters to the tests that use them: the first three are complete documents
// and are picked by index, while the last two are not XML documents a parser could read. New rows
// belong at the end unless those indexes are changed too.
struct DocumentRow {
    std::string_view label;
    selftest::report::Scenario scenario;
    std::string document;
};

std::vector<DocumentRow> document_rows() {
    using verdict::CaseKind;
    using Entries = std::vector<Finished>;
    std::string const r(fffd);
    // Thirteen cases, of which three fail and one is ignored, matching the tally given below.
    // Output is not shown in this run, so "quiet" and "hi" from passing cases are left out and the
    // failed doc case keeps its "a\nb". The timed-out case and the benchmark also printed
    // something, and neither has it in the document.
    Entries const every_kind = {
        {described("parser::tests::empty", CaseKind::Unit), verdict::Passed{}, 1500us, "quiet\n"},
        {described("smoke", CaseKind::Unit), verdict::Passed{}, std::nullopt, ""},
        {described("src/lib.rs - foo (line 3)", CaseKind::Doc), verdict::Failed{}, 2s, "a\nb"},
        {described(" \tlib.rs  -  item \n", CaseKind::Doc), verdict::Passed{}, 100ns, ""},
        {described("README.md", CaseKind::Doc), verdict::Passed{}, std::nullopt, ""},
        {described("a - b - c", CaseKind::Doc), verdict::Passed{}, std::nullopt, ""},
        {described("x::y", CaseKind::Unknown), verdict::Passed{}, std::nullopt, ""},
        {described("q\"&<>'\x1b", CaseKind::Integration),
         verdict::FailedWithMessage{"line one\nline \"two\" & <three>\n\x01line three"},
         std::nullopt, ""},
        {described("slow", CaseKind::Integration), verdict::TimeLimitExceeded{}, 3s, "late\n"},
        {described("skipped", CaseKind::Integration), verdict::Ignored{}, std::nullopt, ""},
        {described("benches::sum", CaseKind::Unit), measured(12345.5), std::nullopt, "printed"},
        {described("bench_without_measure", CaseKind::Integration), measured(0), std::nullopt, ""},
        {described("prints", CaseKind::Integration), verdict::Passed{}, std::nullopt, "hi"},
    };
    // The same rules with output shown. A passing case now gets its output, but "y" printed
    // nothing and has no output element. The text of "z" needs both the "<?" and the "]]>"
    // division, and the single bad byte of "w" becomes one replacement character.
    Entries const shown = {
        {described("x", CaseKind::Integration), verdict::Passed{}, std::nullopt, "hi"},
        {described("y", CaseKind::Integration), verdict::Passed{}, std::nullopt, ""},
        {described("z", CaseKind::Integration), verdict::Failed{}, std::nullopt, "<?x]]>\n"},
        {described("w", CaseKind::Integration), verdict::FailedWithMessage{"m"}, std::nullopt,
         "\xFF"},
    };
    // Times are plain decimals without exponent or trailing zeros: 1500us is "0.0015", 2s is "2"
    // and 100ns is "0.0000001". Benchmark elements end in " />" with a space, have "benchmark::"
    // before their class and are never given output. The ignored case is counted in the head and
    // has no element. One literal uses the delimiter "x", because the name it holds contains a
    // bracket followed by a quote, which would end a plain raw string.
    return {
        {"every kind and outcome", run_of(13, every_kind, tallied(3, 1, false), false),
         suite_head(3, 13, 1) +
             R"(<testcase classname="parser::tests" name="empty" time="0.0015"/>)"
             R"(<testcase classname="top" name="smoke" time="0"/>)"
             R"x(<testcase classname="src/lib.rs" name="foo (line 3)" time="2">)x"
             R"(<failure type="assert"/><system-out><![CDATA[a]]>&#xA;<![CDATA[b]]></system-out>)"
             R"(</testcase>)"
             R"(<testcase classname="lib.rs" name="item" time="0.0000001"/>)"
             R"(<testcase classname="doc" name="README.md" time="0"/>)"
             R"(<testcase classname="doc" name="a - b - c" time="0"/>)"
             R"(<testcase classname="unknown" name="x::y" time="0"/>)"
             R"(<testcase classname="integration" name="q&quot;&amp;&lt;>')" +
             r +
             R"(" time="0">)"
             R"(<failure message="line one&#xA;line &quot;two&quot; &amp; &lt;three>&#xA;)" +
             r +
             R"(line three" type="assert"/></testcase>)"
             R"(<testcase classname="integration" name="slow" time="3">)"
             R"(<failure type="timeout"/></testcase>)"
             R"(<testcase classname="benchmark::benches" name="sum" time="12345.5" />)"
             R"(<testcase classname="benchmark::integration" name="bench_without_measure" )"
             R"(time="0" />)"
             R"(<testcase classname="integration" name="prints" time="0"/>)" +
             std::string(suite_tail)},
        {"output shown", run_of(4, shown, tallied(2, 0, true), false),
         suite_head(2, 4, 0) +
             R"(<testcase classname="integration" name="x" time="0"><system-out><![CDATA[hi]]>)"
             R"(</system-out></testcase>)"
             R"(<testcase classname="integration" name="y" time="0"/>)"
             R"(<testcase classname="integration" name="z" time="0"><failure type="assert"/>)"
             R"(<system-out><![CDATA[<]]><![CDATA[?x]]]]><![CDATA[>]]>&#xA;<![CDATA[]]>)"
             R"(</system-out></testcase>)"
             R"(<testcase classname="integration" name="w" time="0"><failure message="m" )"
             R"(type="assert"/><system-out><![CDATA[)" +
             r + R"(]]></system-out></testcase>)" + std::string(suite_tail)},
        {"nothing selected", run_of(0, {}, tallied(0, 0, false), true),
         suite_head(0, 0, 0) + std::string(suite_tail)},
        {"cut short", [](verdict::Reporter& r) { EXPECT_TRUE(r.run_start(3, 5).ok()); },
         std::string(declaration)},
        {"a listing",
         [](verdict::Reporter& r) {
             // Listing calls succeed on this reporter and write nothing, not even the declaration,
             // so the expected document is empty.
             EXPECT_TRUE(r.listing_start().ok());
             EXPECT_TRUE(r.case_listed(described("x", verdict::CaseKind::Unit), false).ok());
             EXPECT_TRUE(r.listing_end({1, 0, 0}).ok());
         },
         ""},
    };
}

// Runs all scenarios through one call. The results are in the order of the rows, which lets the
// tests pair them by index.
std::vector<std::string> reported_documents(const std::vector<DocumentRow>& rows) {
    std::vector<selftest::report::Scenario> scenarios;
    for (auto const& row : rows) {
        scenarios.push_back(row.scenario);
    }
    return selftest::report::reports_of<verdict::JunitReporter>(scenarios);
}

TEST(JunitReporter, WritesTheDeclarationAtStartAndTheBodyAtTheEnd) {
    auto const rows = document_rows();
    auto const written = reported_documents(rows);
    // Fatal, because the loop indexes both vectors with the same counter.
    ASSERT_EQ(written.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(written[i], rows[i].document) << rows[i].label;
    }
}

TEST(JunitReporter, DocumentsReadBackWithTheirText) {
    if (!have_python()) {
        GTEST_SKIP() << "python3 is not installed; its XML parser reads the documents back";
    }
    auto const written = reported_documents(document_rows());
    ASSERT_GE(written.size(), 3u);
    auto const cases = expect_report_layout(written[0], "every kind");
    // Thirteen cases ran, and the ignored one has no element.
    ASSERT_EQ(cases.size(), 12u);
    // The eighth case, whose name holds each character that needs care in an attribute. The escape
    // byte at its end was replaced before writing, so the reader gives back U+FFFD instead.
    EXPECT_EQ(cases[7].attribute("name"), "q\"&<>'" + std::string(fffd));
    auto const elements = read_xml(written[0]);
    // In this document a single failure has a message. The others yield "(none)" for it, so the
    // search passes over them.
    auto const message = std::find_if(elements.begin(), elements.end(), [](const Element& e) {
        return e.attribute("message") != "(none)";
    });
    ASSERT_NE(message, elements.end());
    EXPECT_EQ(message->attribute("message"),
              "line one\nline \"two\" & <three>\n" + std::string(fffd) + "line three");
    auto const shown = read_xml(written[1]);
    // Set, suite, x with its output, y, z with failure and output, w with failure and output, and
    // the closing pair make 13. Index 7 is therefore the output of z, whose four sections the
    // parser joins into one text.
    ASSERT_EQ(shown.size(), 13u);
    EXPECT_EQ(shown[7].text, "<?x]]>\n");
    expect_report_layout(written[2], "nothing selected");
}

TEST(JunitReporter, DocumentsFitTheSchema) {
    if (auto const missing = schema_missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    auto const rows = document_rows();
    auto const written = reported_documents(rows);
    // The remaining rows are a lone declaration and an empty listing, neither of which could be
    // valid against a schema.
    for (std::size_t i = 0; i < 3 && i < written.size(); ++i) {
        expect_schema_valid(written[i], rows[i].label);
    }
}

// --- Whole runs of the built suites ------------------------------------------------------------

TEST(JunitRun, IntakeSuitePassingIsTheReferenceDocument) {
    // One thread fixes the order in which the cases finish, which the comparison with a literal
    // document depends on.
    auto const ran = run_junit(selftest::intake_suite(), {"--test-threads", "1"}, with_standin());
    EXPECT_EQ(ran.exit_code, 0u) << ran.err;
    EXPECT_EQ(ran.err, "");
    // Spelled out in full without suite_head and suite_tail, so this expectation holds even if
    // those helpers are changed together with the reporter.
    EXPECT_EQ(ran.out,
              R"(<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" )"
              R"(package="test" id="0" errors="0" failures="0" tests="3" skipped="0" >)"
              R"(<testcase classname="integration" name="message_file_body_accepted" time="0"/>)"
              R"(<testcase classname="integration" name="positional_mangled_body_rejected" )"
              R"(time="0"/>)"
              R"(<testcase classname="integration" name="stdin_body_accepted" time="0"/>)"
              R"(<system-out/><system-err/></testsuite></testsuites>)"
              "\n");
}

TEST(JunitRun, RunThatSelectsNothingIsAnEmptySuite) {
    // A filter that matches nothing is not an error: the exit code is 0 and the document is
    // complete, with all counts at zero.
    auto const ran = run_junit(selftest::showcase_suite(), {"no_case_has_this_name"});
    EXPECT_EQ(ran.exit_code, 0u);
    EXPECT_EQ(ran.out,
              R"(<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" )"
              R"(package="test" id="0" errors="0" failures="0" tests="0" skipped="0" >)"
              R"(<system-out/><system-err/></testsuite></testsuites>)"
              "\n");
}

TEST(JunitRun, ShowcaseIsTheReferenceDocument) {
    // With one thread the cases appear in the suite's own order. What they print goes into the
    // document, so standard error stays empty even though five of them fail.
    auto const ran = run_junit(selftest::showcase_suite(), {"--test-threads", "1"});
    EXPECT_EQ(ran.exit_code, 101u);
    EXPECT_EQ(ran.err, "");
    // Benchmarks pass through this helper as well: without "--bench" they are run as ordinary
    // cases and have the plain "integration" class.
    auto const passed = [](std::string_view name) {
        return R"(<testcase classname="integration" name=")" + std::string(name) +
               R"(" time="0"/>)";
    };
    // Captured output of a failure: an empty line, the thread line, the text of the failure and a
    // final line feed. The empty first and last lines account for the empty sections at both ends.
    // The thread id must already have been replaced by steady().
    auto const panicked = [](std::string_view name, std::string_view at, std::string_view text) {
        return R"(<system-out><![CDATA[]]>&#xA;<![CDATA[thread ')" + std::string(name) +
               "' (ID) panicked at " + source("examples/showcase.cpp") + std::string(at) +
               ":]]>&#xA;<![CDATA[" + std::string(text) + "]]>&#xA;<![CDATA[]]></system-out>";
    };
    // The head counts 16 cases, but 14 elements follow, since the two ignored ones are left out.
    // "expect_fail_not" has a message and no output element, because it returned normally and
    // printed nothing.
    EXPECT_EQ(steady(ran.out),
              suite_head(5, 16, 2) + passed("bench_sum_bytes") + passed("bench_without_measure") +
                  passed("expect_fail_any") + passed("expect_fail_match") +
                  R"(<testcase classname="integration" name="expect_fail_mismatch" time="0">)"
                  R"(<failure message="panic did not contain expected string&#xA;      panic )"
                  R"(message: &quot;bang&quot;&#xA; expected substring: &quot;boom&quot;" )"
                  R"(type="assert"/>)" +
                  panicked("expect_fail_mismatch", ":28:31", "bang") +
                  R"(</testcase><testcase classname="integration" name="expect_fail_not" )"
                  R"(time="0"><failure message="test did not panic as expected at )" +
                  source("examples/showcase.cpp") +
                  R"(:29:6" type="assert"/></testcase>)"
                  R"(<testcase classname="integration" name="fails_assertion" time="0">)"
                  R"(<failure type="assert"/>)" +
                  panicked("fails_assertion", ":34:5", "left was 2, right was 3") +
                  R"(</testcase><testcase classname="integration" name="fails_by_return" )"
                  R"(time="0"><failure type="assert"/>)" +
                  panicked("fails_by_return", ":38:23", "returned failure") +
                  R"(</testcase>)"
                  R"(<testcase classname="integration" name="fails_non_text" time="0">)"
                  R"(<failure type="assert"/>)" +
                  panicked("fails_non_text", ":40:6", "a failure payload of type int") +
                  R"(</testcase><testcase classname="parser::tests" name="empty" time="0"/>)" +
                  passed("passes") + passed("prints_and_passes") + passed("prints_from_thread") +
                  passed("sleeps") + std::string(suite_tail));
}

TEST(JunitRun, PassingOutputIsWrittenOnlyWhenShown) {
    auto const hidden = run_junit(selftest::showcase_suite(), {"--exact", "prints_and_passes"});
    // The case did print, but passing output is dropped by default and the element closes at once.
    // The second run differs only by "--show-output".
    EXPECT_EQ(hidden.out, suite_head(0, 1, 0) +
                              R"(<testcase classname="integration" name="prints_and_passes" )"
                              R"(time="0"/>)" +
                              std::string(suite_tail));
    auto const shown =
        run_junit(selftest::showcase_suite(), {"--exact", "prints_and_passes", "--show-output"});
    // Text from standard output and standard error ends up in one system-out element, in the order
    // printed. The suite's own system-err stays empty.
    EXPECT_EQ(shown.out, suite_head(0, 1, 0) +
                             R"(<testcase classname="integration" name="prints_and_passes" )"
                             R"(time="0"><system-out><![CDATA[to stdout]]>&#xA;)"
                             R"(<![CDATA[to stderr]]>&#xA;<![CDATA[]]></system-out></testcase>)" +
                             std::string(suite_tail));
}

TEST(JunitRun, BenchmarksHaveTheirNanosecondSumAsTime) {
    // Only the two benchmarks are run. The other 14 cases count as skipped and, like ignored ones,
    // have no element.
    auto const ran = run_junit(selftest::showcase_suite(), {"--bench"});
    EXPECT_EQ(ran.exit_code, 0u);
    std::smatch sum;
    // The head becomes part of a pattern, so the question marks of the XML declaration must be
    // escaped, turning "<?xml" into "<\?xml". Left alone they would make the preceding character
    // optional and the match would fail. The number pattern allows neither an exponent nor
    // trailing zeros.
    std::regex const form(std::regex_replace(suite_head(0, 16, 14), std::regex("[?]"), "\\?") +
                          R"(<testcase classname="benchmark::integration" name="bench_sum_bytes" )"
                          R"x(time="([1-9][0-9]*(\.[0-9]*[1-9])?)" />)x"
                          R"(<testcase classname="benchmark::integration" )"
                          R"(name="bench_without_measure" time="0" />)"
                          "<system-out/><system-err/></testsuite></testsuites>\n");
    ASSERT_TRUE(std::regex_match(ran.out, sum, form)) << ran.out;
    // Per-iteration nanoseconds added up; in seconds the figure would be far below one.
    EXPECT_GT(std::stod(sum[1].str()), 1000.0);
}

TEST(JunitRun, TimedCasesHaveTheirSeconds) {
    // Both names are given to one exact filter. They are run in the suite's order, not the order
    // of the arguments, so "passes" is expected before "sleeps".
    auto const ran =
        run_junit(selftest::showcase_suite(),
                  {"--report-time", "--test-threads", "1", "--exact", "sleeps", "passes"},
                  {{"SHOWCASE_SLEEP_MS", "20"}});
    EXPECT_EQ(ran.exit_code, 0u);
    std::smatch times;
    // Three groups in one piece: the whole number, its integer part and its fraction. Used twice,
    // it makes groups 1 to 3 belong to "passes" and 4 to 6 to "sleeps", so adding a group here
    // shifts the index read below.
    std::string const number = "((0|[1-9][0-9]*)(\\.[0-9]*[1-9])?)";
    ASSERT_TRUE(std::regex_search(
        ran.out, times,
        std::regex(R"(<testcase classname="integration" name="passes" time=")" + number +
                   R"("/><testcase classname="integration" name="sleeps" time=")" + number +
                   R"("/>)")))
        << ran.out;
    double const slept = std::stod(times[4].str());
    // A sleep of 20 ms must show as at least 0.02. The upper bound guards the unit: written in
    // milliseconds, the figure would be 20 or more and fail, and it still leaves ample room for a
    // slow machine.
    EXPECT_GE(slept, 0.02);
    EXPECT_LT(slept, 20.0);
}

TEST(JunitRun, CaseOverItsTimeLimitIsATimeoutFailure) {
    // The sleep of 30 ms overruns the limits set through the environment. The body of the case
    // itself succeeds, so the exit code of 101 comes from the time limit alone.
    auto const ran = run_junit(selftest::showcase_suite(), {"--ensure-time", "--exact", "sleeps"},
                               {{"SHOWCASE_SLEEP_MS", "30"}, {"VERDICT_TIME_INTEGRATION", "1,2"}});
    EXPECT_EQ(ran.exit_code, 101u);
    // The pattern has to match the entire output, and "." does not match a line feed, so this also
    // proves that the only line feed is the final one.
    EXPECT_TRUE(std::regex_match(
        ran.out, std::regex(".*failures=\"1\" tests=\"1\" skipped=\"0\" >"
                            R"(<testcase classname="integration" name="sleeps" time="0\.[0-9]+">)"
                            R"(<failure type="timeout"/></testcase><system-out/>.*\n)")))
        << ran.out;
}

TEST(JunitRun, EarlyStopCountsMoreCasesThanItWrites) {
    // The head still counts all 16 selected cases. It shows no skipped ones, because the run stops
    // before it reaches an ignored case.
    auto const ran = run_junit(selftest::showcase_suite(), {"--fail-fast", "--test-threads", "1"});
    EXPECT_EQ(ran.exit_code, 101u);
    EXPECT_TRUE(ran.out.starts_with(suite_head(1, 16, 0))) << ran.out;
    std::size_t elements = 0;
    // The search result is assigned inside the condition, and the increment moves one past the
    // match so that the next search can't find the same tag again.
    for (std::size_t at = 0; (at = ran.out.find("<testcase ", at)) != std::string::npos; ++at) {
        ++elements;
    }
    // In suite order four cases pass ahead of "expect_fail_mismatch", the first to fail, which
    // makes five.
    EXPECT_EQ(elements, 5u); // up to and including the first failure
    EXPECT_TRUE(ran.out.ends_with(suite_tail));
}

TEST(JunitRun, FailingIntakeOutputStaysOnOneLineWithoutForbiddenBytes) {
    auto const ran =
        run_junit(selftest::intake_suite(), {"--test-threads", "1"}, with_awkward_tool());
    EXPECT_EQ(ran.exit_code, 101u);
    // The first line feed is also the last byte, so the failure output, which has several lines,
    // was written without a raw one.
    EXPECT_EQ(ran.out.find('\n'), ran.out.size() - 1);
    for (char const c : ran.out.substr(0, ran.out.size() - 1)) {
        // Plain char may be signed, which would make the bytes of non-ASCII characters negative
        // and fail the comparison.
        auto const byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 || byte == '\t' || byte == '\r') << static_cast<int>(byte);
    }
    EXPECT_EQ(ran.out.find("\xEF\xBF\xBE"), std::string::npos);
    // The tool's text as it stands in the document. "]]>" and "<?" are each divided between two
    // sections, and the escape, SOH, the byte 0xFF and U+FFFE each become one replacement. DEL,
    // the tab and the carriage return are kept, and the line feed is a reference between sections.
    EXPECT_NE(ran.out.find("stderr=q\"a\\b&c<d>e]]]]><![CDATA[>f<]]><![CDATA[?g" +
                           std::string(fffd) + "[31m\x7f" + std::string(fffd) + "caf\xC3\xA9" +
                           std::string(fffd) + "\r]]>&#xA;<![CDATA[z\tt" + std::string(fffd) +
                           "/]]>&#xA;"),
              std::string::npos)
        << ran.out;
}

TEST(JunitRun, FailingIntakeOutputReadsBackAsTheToolsText) {
    if (!have_python()) {
        GTEST_SKIP() << "python3 is not installed; its XML parser reads the document back";
    }
    auto const ran =
        run_junit(selftest::intake_suite(), {"--test-threads", "1"}, with_awkward_tool());
    auto const cases = expect_report_layout(ran.out, "awkward tool");
    ASSERT_EQ(cases.size(), 3u);
    // The literal is broken before "caf" because a hexadecimal escape takes in every hex digit
    // after it: "\x01caf" would be read as one oversized character. The carriage return and line
    // feed are read back as two line feeds, which as_read accounts for.
    std::string const text = as_read("stderr=q\"a\\b&c<d>e]]>f<?g\x1b[31m\x7f\x01"
                                     "caf\xC3\xA9\xFF\r\nz\tt\xEF\xBF\xBE/\n",
                                     false);
    std::size_t outputs = 0;
    for (auto const& element : read_xml(ran.out)) {
        // The suite's closing system-out has the same tag but no text, so testing for text leaves
        // just the three outputs of the cases.
        if (element.tag == "system-out" && element.text) {
            ++outputs;
            EXPECT_NE(element.text->find(text), std::string::npos) << *element.text;
        }
    }
    EXPECT_EQ(outputs, 3u);
}

// A command line with its environment and the number of case elements it must produce, shared by
// the layout test and the schema test.
struct KindOfRun {
    std::filesystem::path suite;
    std::vector<std::string> arguments;
    Environment environment;
    std::size_t cases; // elements written
};

std::vector<KindOfRun> kinds_of_run() {
    auto const showcase = selftest::showcase_suite();
    auto const intake = selftest::intake_suite();
    // The counts follow from the 16 showcase cases: 14 without the two ignored ones, 16 when those
    // are included, 2 benchmarks, and 5 up to the first failure. Some rows run on several threads
    // or shuffled, so nothing here may depend on the order of the cases.
    return {
        {showcase, {"--test-threads", "1"}, {}, 14},
        {showcase, {"--report-time", "--show-output"}, {}, 14},
        {showcase, {"--bench"}, {}, 2},
        {showcase, {"--include-ignored", "--shuffle-seed", "7"}, {}, 16},
        {showcase, {"--fail-fast", "--test-threads", "1"}, {}, 5},
        {showcase, {"no_case_has_this_name"}, {}, 0},
        {showcase,
         {"--ensure-time", "--exact", "sleeps"},
         {{"SHOWCASE_SLEEP_MS", "30"}, {"VERDICT_TIME_INTEGRATION", "1,2"}},
         1},
        {intake, {}, with_standin(), 3},
        {intake, {"--report-time"}, with_awkward_tool(), 3},
    };
}

TEST(JunitRun, EachKindOfRunReadsBackInTheReportLayout) {
    if (!have_python()) {
        GTEST_SKIP() << "python3 is not installed; its XML parser reads the documents back";
    }
    for (auto const& run : kinds_of_run()) {
        auto const label = ::testing::PrintToString(run.arguments);
        auto const ran = run_junit(run.suite, run.arguments, run.environment);
        // The helper checks the structure and returns the case elements. If the document is too
        // short it returns none, so the count fails as well, except in the row that expects zero.
        EXPECT_EQ(expect_report_layout(ran.out, label).size(), run.cases) << label;
    }
}

TEST(JunitRun, EachKindOfRunFitsTheSchema) {
    if (auto const missing = schema_missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    for (auto const& run : kinds_of_run()) {
        auto const ran = run_junit(run.suite, run.arguments, run.environment);
        expect_schema_valid(ran.out, ::testing::PrintToString(run.arguments));
    }
}

TEST(JunitRun, AFailedWriteLeavesTheDocumentIncomplete) {
    // The fault suite's standard output fails after the given number of writes.
    struct Row {
        std::string_view writes;
        std::string out;
    };
    // The report goes out in two writes, the declaration and then everything else. With no write
    // allowed nothing appears, and with one the declaration stands alone. The body is never cut in
    // the middle, because it is a single write.
    Row const rows[] = {{"0", ""}, {"1", std::string(declaration)}};
    for (auto const& row : rows) {
        auto const ran = run_junit(selftest::fault_suite(), {"--exact", "passes"},
                                   {{"FAULT_STDOUT_AFTER", std::string(row.writes)}});
        EXPECT_EQ(ran.out, row.out) << row.writes;
        EXPECT_EQ(ran.err, "error: io error when listing tests: BrokenPipe: the reader has gone\n");
        // The case itself passes, so this exit code comes from the report that could not be
        // written.
        EXPECT_EQ(ran.exit_code, 101u);
    }
    // Two writes are just enough for the full document, which fixes the number of writes a run of
    // this format makes. A reporter that wrote its body in pieces would fail here.
    auto const whole =
        run_junit(selftest::fault_suite(), {"--exact", "passes"}, {{"FAULT_STDOUT_AFTER", "2"}});
    EXPECT_EQ(whole.exit_code, 0u) << whole.err;
    EXPECT_EQ(whole.out, suite_head(0, 1, 0) +
                             R"(<testcase classname="integration" name="passes" time="0"/>)" +
                             std::string(suite_tail));
}

} // namespace

namespace {

// --- The build system's record (XML_OUTPUT_FILE) ----------------------------------------------

struct RecordedCase {
    // The case element with the elements directly inside it, regrouped from the flat list that
    // read_xml returns.
    Element element;
    std::vector<Element> children;
};

// The record's suite element and its cases by name, with what each holds.
std::pair<Element, std::map<std::string, RecordedCase>>
read_record(const std::vector<Element>& elements) {
    std::map<std::string, RecordedCase> cases;
    Element suite;
    std::string current;
    // Depends on document order: a child belongs to the case element most recently seen. Names
    // have to be unique, since a second case of the same name would replace the first element and
    // mix their children. Elements of the suite itself are at depth 2 and are passed over.
    for (auto const& element : elements) {
        if (element.tag == "testsuite") {
            suite = element;
        } else if (element.tag == "testcase") {
            current = element.attribute("name");
            cases[current].element = element;
        } else if (element.depth == 3) {
            cases[current].children.push_back(element);
        }
    }
    return {suite, cases};
}

// Finds the first child with the tag, or nullptr when there is none. The pointer refers into the
// given record, so it may be used only as long as that record exists.
const Element* child(const RecordedCase& recorded, std::string_view tag) {
    for (auto const& element : recorded.children) {
        if (element.tag == tag) {
            return &element;
        }
    }
    return nullptr;
}

TEST(JunitRecord, TheBuildSystemsDocumentHoldsEveryCaseItsOutcomeTimeAndOutput) {
    if (!have_python()) {
        GTEST_SKIP() << "python3 is not installed; its XML parser reads the document";
    }
    selftest::ScratchDir scratch;
    auto const file = scratch / "test.xml";
    // No format is asked for: the record is written because of the environment variable, next to
    // the normal console report. The longer sleep gives the time check below something to measure.
    auto const ran =
        selftest::run_program(selftest::showcase_suite(), {},
                              {{"XML_OUTPUT_FILE", file.string()}, {"SHOWCASE_SLEEP_MS", "200"}});
    EXPECT_EQ(ran.exit_code, 101u);
    std::string const document = selftest::read_file(file);
    // A missing schema doesn't skip this test; only this one check is left out and the rest still
    // runs.
    if (auto const missing = schema_missing(); missing.empty()) {
        expect_schema_valid(document, "the record");
    }
    auto const [suite, cases] = read_record(read_xml(document));
    EXPECT_EQ(suite.attribute("name"), "showcase");
    EXPECT_EQ(suite.attribute("tests"), "16");
    EXPECT_EQ(suite.attribute("failures"), "5");
    EXPECT_EQ(suite.attribute("errors"), "0");
    EXPECT_EQ(suite.attribute("skipped"), "2");
    // A UTC time in whole seconds, with "Z" as its zone. The value changes from run to run, so
    // just its form is checked.
    EXPECT_TRUE(
        std::regex_match(suite.attribute("timestamp"),
                         std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")))
        << suite.attribute("timestamp");
    EXPECT_NE(suite.attribute("hostname"), "(none)");
    // Unlike the console report, the record has an element for ignored cases too, so all 16 are
    // present.
    EXPECT_EQ(cases.size(), 16u);

    // Failures: the first line of their text, and their report inside.
    std::map<std::string, std::string> const failed = {
        {"fails_assertion", "left was 2, right was 3"},
        {"fails_by_return", "returned failure"},
        {"fails_non_text", "a failure payload of type int"},
        {"expect_fail_mismatch", "panic did not contain expected string"},
        {"expect_fail_not", "test did not panic as expected at " + std::string("examples") +
                                platform::path_separator + "showcase.cpp:29:6"},
    };
    for (auto const& [name, message] : failed) {
        // A case missing from the map makes at() throw, which fails the test instead of adding an
        // empty entry as operator[] would.
        auto const* failure = child(cases.at(name), "failure");
        ASSERT_NE(failure, nullptr) << name;
        // The message attribute holds a single line. "expect_fail_mismatch" has three lines of
        // text, which the console report puts in the attribute in full; here the remaining ones
        // are found in the element's text.
        EXPECT_EQ(failure->attribute("message"), message) << name;
        EXPECT_NE(failure->text.value_or("").find(message), std::string::npos) << name;
    }
    // Looks for the piece between the thread's name and its id, as in "thread 'a' (12) panicked
    // at", which occurs only in the full report and not in the message.
    EXPECT_NE(child(cases.at("fails_assertion"), "failure")->text->find("' ("), std::string::npos)
        << "the whole report, with its thread";
    // The report was all it printed: said once, in the failure.
    EXPECT_EQ(child(cases.at("fails_assertion"), "system-out"), nullptr);

    // Suites stay apart where cases are grouped by class: the suite's name, and the part of the
    // case name before its last "::"; the test name stays whole.
    EXPECT_EQ(cases.at("passes").element.attribute("classname"), "showcase");
    EXPECT_EQ(cases.at("parser::tests::empty").element.attribute("classname"),
              "showcase.parser::tests");

    auto const* reason = child(cases.at("ignored_with_reason"), "skipped");
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->attribute("message"), "slow");
    auto const* plain = child(cases.at("ignored_plain"), "skipped");
    ASSERT_NE(plain, nullptr);
    // An ignored case without a reason has no message attribute, rather than an empty one.
    EXPECT_EQ(plain->attribute("message"), "(none)");

    // Times are measured whatever the console's options.
    EXPECT_GE(std::stod(cases.at("sleeps").element.attribute("time")), 0.2);
    auto const* printed = child(cases.at("prints_and_passes"), "system-out");
    ASSERT_NE(printed, nullptr) << "a passing case's output is kept too";
}

TEST(JunitRecord, EachFailureReportIsWrittenOnceInItsFailureAndTheFileMayBeInANewDirectory) {
    if (!have_python()) {
        GTEST_SKIP() << "python3 is not installed; its XML parser reads the document";
    }
    selftest::ScratchDir scratch;
    // Neither "not" nor "there" exists in the new scratch directory, so the runner has to create
    // both levels before it can write the file.
    auto const file = scratch / "not" / "there" / "test.xml";
    auto const ran = selftest::run_program(
        selftest::hazards_suite(),
        {"--exact", "fails_on_a_helper_thread", "fails_after_a_helper_joined_as_a_plain_thread"},
        {{"XML_OUTPUT_FILE", file.string()}});
    EXPECT_EQ(ran.exit_code, 101u) << ran.err;
    EXPECT_NE(ran.out.find("test result: FAILED. 0 passed; 2 failed;"), std::string::npos)
        << ran.out;
    auto const [suite, cases] = read_record(read_xml(selftest::read_file(file)));
    ASSERT_EQ(cases.size(), 2u);
    for (auto const& [name, recorded] : cases) {
        EXPECT_EQ(recorded.element.attribute("classname"), "hazards_suite") << name;
        // The report must be in the failure and must not be repeated in system-out, while other
        // printed text has to survive there. The loop checks the report's place, and the two
        // comparisons after it check that the remaining text is exact.
        auto const* failure = child(recorded, "failure");
        ASSERT_NE(failure, nullptr) << name;
        EXPECT_NE(failure->text.value_or("").find(" panicked at "), std::string::npos) << name;
        auto const* output = child(recorded, "system-out");
        ASSERT_NE(output, nullptr) << name;
        EXPECT_EQ(output->text.value_or("").find(" panicked at "), std::string::npos)
            << name << ": " << output->text.value_or("");
    }
    EXPECT_EQ(child(cases.at("fails_on_a_helper_thread"), "system-out")->text, "on the helper\n");
    EXPECT_EQ(child(cases.at("fails_after_a_helper_joined_as_a_plain_thread"), "system-out")->text,
              "the case went on to its end\n");
}

TEST(JunitRecord, BenchmarksShowTheirFiguresInTheirOutput) {
    if (!have_python()) {
        GTEST_SKIP() << "python3 is not installed; its XML parser reads the document";
    }
    selftest::ScratchDir scratch;
    auto const file = scratch / "test.xml";
    auto const ran =
        selftest::run_program(selftest::showcase_suite(), {"--bench", "--exact", "bench_sum_bytes"},
                              {{"XML_OUTPUT_FILE", file.string()}});
    EXPECT_EQ(ran.exit_code, 0u) << ran.out;
    auto const [suite, cases] = read_record(read_xml(selftest::read_file(file)));
    // A benchmark's figures are not part of its element's attributes here but are recorded as a
    // line of output, checked by form because the timings vary: digits with commas, two decimals,
    // then the spread.
    auto const* output = child(cases.at("bench_sum_bytes"), "system-out");
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(std::regex_search(output->text.value_or(""),
                                  std::regex("^bench: +[0-9,]+\\.[0-9]{2} ns/iter \\(\\+/- ")))
        << output->text.value_or("");
}

// --- Documents larger than what a report holds in memory ------------------------------------

// 1,500 cases printing a kilobyte and their name: over the megabyte held in memory, so the cases
// are set aside in a scratch file of the temporary directory the environment names.
constexpr int large_count = 1500;

Environment large_run(const std::filesystem::path& temporary) {
    // Each case prints 1000 bytes, its name of 11 characters and a line feed, which is 1012 bytes.
    // For 1500 cases that makes 1,518,000, well over a megabyte even before the markup. The
    // variable that names the temporary directory depends on the platform, so its name is asked
    // for.
    Environment environment = {{"MANY_CASES_COUNT", std::to_string(large_count)},
                               {"MANY_CASES_PRINT_BYTES", "1000"},
                               {"MANY_CASES_NAME_LINES", "1"},
                               {std::string(selftest::temp_dir_variable()), temporary.string()}};
    return environment;
}

bool is_empty_directory(const std::filesystem::path& path) {
    // The first test protects the second: is_empty throws for a path that does not exist, while
    // this way the answer is simply false.
    return std::filesystem::is_directory(path) && std::filesystem::is_empty(path);
}

TEST(JunitRun, ALargeDocumentIsTheSameSetAsideInAFileOrHeldWhenNoFileCanBeMade) {
    selftest::ScratchDir scratch;
    std::filesystem::create_directory(scratch / "tmp");
    auto const arguments = std::vector<std::string>{"--test-threads", "1", "--show-output"};
    auto const spilled =
        run_junit(selftest::many_cases_suite(), arguments, large_run(scratch / "tmp"));
    // The directory "missing" is never created, so no scratch file can be made in it and the cases
    // have to stay in memory. The run must still succeed and give the same bytes.
    auto const held =
        run_junit(selftest::many_cases_suite(), arguments, large_run(scratch / "missing"));
    EXPECT_EQ(spilled.exit_code, 0u) << spilled.err;
    EXPECT_EQ(held.exit_code, 0u) << held.err;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both documents, each over a
    // megabyte, when they differ.
    EXPECT_TRUE(spilled.out == held.out) << "the documents differ";
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // beginning without scanning the rest of the document.
    EXPECT_EQ(spilled.out.rfind(suite_head(0, large_count, 0), 0), 0u)
        << spilled.out.substr(0, 300);
    // True only if the tail is the last thing in the document. If it is missing, rfind returns
    // npos and the unsigned difference becomes the size plus one, which can't equal the length of
    // the tail.
    EXPECT_EQ(spilled.out.size() - spilled.out.rfind(suite_tail), suite_tail.size());
    std::string const last = "<testcase classname=\"integration\" name=\"case_001499\" time=\"0\">"
                             "<system-out><![CDATA[" +
                             std::string(1000, 'x') +
                             "case_001499]]>&#xA;<![CDATA[]]></system-out></testcase>";
    // Numbering starts at 0, so case_001499 is the last of 1500. Finding it joined directly to the
    // tail shows that the end of the spilled cases was neither lost nor cut.
    EXPECT_NE(spilled.out.find(last + std::string(suite_tail)), std::string::npos);
    EXPECT_TRUE(is_empty_directory(scratch / "tmp")) << "the scratch file was left behind";
}

TEST(JunitRecord, ALargeRecordListsEveryCaseInTheOrderStartedWithItsOwnOutput) {
    selftest::ScratchDir scratch;
    std::filesystem::create_directory(scratch / "tmp");
    auto const file = scratch / "test.xml";
    auto environment = large_run(scratch / "tmp");
    environment.emplace_back("XML_OUTPUT_FILE", file.string());
    // Eight threads let cases finish in a different order from the one they started in, which is
    // what the ordered comparison below needs in order to mean something.
    auto const ran =
        selftest::run_program(selftest::many_cases_suite(), {"--test-threads", "8"}, environment);
    EXPECT_EQ(ran.exit_code, 0u) << ran.err;
    std::string const document = selftest::read_file(file);
    // The record lists its counts in a different order from the console report: tests, failures,
    // errors, skipped. This is why suite_head can't be used here.
    EXPECT_NE(document.find(" tests=\"" + std::to_string(large_count) +
                            "\" failures=\"0\" errors=\"0\" skipped=\"0\" "),
              std::string::npos)
        << document.substr(0, 300);
    // The first group is the name in the attribute and the second the name the case printed after
    // its run of "x". Comparing both with the expected name shows the order and that no output
    // went to another case.
    std::regex const testcase("<testcase classname=\"many_cases\" name=\"(case_[0-9]+)\" "
                              "time=\"[0-9.]+\"><system-out><!\\[CDATA\\[x+(case_[0-9]+)\\]\\]>");
    int seen = 0;
    // The iterator refers to both the document and the pattern, so they must be named objects that
    // outlive the loop. Elements that don't match are passed over silently, but the next match
    // then has the wrong number and fails.
    for (std::sregex_iterator at(document.begin(), document.end(), testcase), end; at != end;
         ++at, ++seen) {
        char expected[32];
        // Six digits with leading zeros, so 42 gives "case_000042". That is 11 characters and the
        // terminator, well within the buffer.
        std::snprintf(expected, sizeof expected, "case_%06d", seen);
        ASSERT_EQ((*at)[1].str(), expected);
        ASSERT_EQ((*at)[2].str(), expected) << "another case's output";
    }
    // Catches elements missing at the end, where no later match is left to show the gap in the
    // numbering.
    EXPECT_EQ(seen, large_count);
    EXPECT_TRUE(is_empty_directory(scratch / "tmp")) << "the scratch file was left behind";
}

} // namespace
