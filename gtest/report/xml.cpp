/*
 * Builds the XML report as one string from a plan whose tests have run, writing nothing to disk
 * itself. xml_document makes the root element and one element per suite, and calls test_element
 * for each test. That in turn joins a test's failures or first skip with its properties into a
 * body. Names, messages and property values are escaped by attribute, and messages are repeated as
 * element content through cdata. Counts and results come from verdict_of and the tests' records,
 * so the document reflects their state at the moment of the call.
 */
#include "gtest/report/xml.hpp"

#include "runner/report/xml_text.hpp"
#include "gtest/report/console.hpp"

namespace verdict::gtest {

namespace {

// Milliseconds as seconds, with no trailing zeros: "0", "0.016", "1.5".
std::string seconds(std::uint64_t milliseconds) {
    std::string text = std::to_string(milliseconds / 1000);
    std::uint64_t const fraction = milliseconds % 1000;
    if (fraction != 0) {
        // Adding 1000 keeps the leading zeros that to_string would lose: 16 becomes "1016", then
        // "016", and 16 ms reads "0.016". For 1500 ms the digits "500" shrink to "5", giving
        // "1.5". The loop below stops before the string is empty because a non-zero fraction has a
        // non-zero digit.
        std::string digits = std::to_string(1000 + fraction).substr(1);
        while (digits.back() == '0') {
            digits.pop_back();
        }
        text += "." + digits;
    }
    return text;
}

// UTC to the millisecond, as "2027-01-03T22:35:16.707"; the epoch for what never ran.
std::string timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Rounding down, not towards zero, keeps the time of day non-negative for moments before 1970
    // as well, so the clock fields carry no sign.
    auto const millis = floor<milliseconds>(when);
    auto const day = floor<days>(millis);
    year_month_day const date{day};
    hh_mm_ss const clock{millis - day};
    auto const padded = [](long long value, std::size_t width) {
        std::string digits = std::to_string(value);
        // The width is compared first because the subtraction is unsigned and would wrap for a
        // value longer than its field. With width 3, 7 becomes "007".
        digits.insert(0, width > digits.size() ? width - digits.size() : 0, '0');
        return digits;
    };
    return std::to_string(static_cast<int>(date.year())) + "-" +
           padded(static_cast<unsigned>(date.month()), 2) + "-" +
           padded(static_cast<unsigned>(date.day()), 2) + "T" + padded(clock.hours().count(), 2) +
           ":" + padded(clock.minutes().count(), 2) + ":" + padded(clock.seconds().count(), 2) +
           "." + padded(clock.subseconds().count(), 3);
}

std::string attribute(std::string_view text) {
    return escape_xml_attribute(text);
}

// Text as one CDATA section with its line feeds, as GoogleTest writes it: a "]]>" inside is split
// across two sections, and characters XML does not allow are dropped, so the document parses.
std::string cdata(std::string_view text) {
    std::string out = "<![CDATA[";
    for (std::size_t index = 0; index < text.size(); ++index) {
        // Where char is signed, bytes from 0x80 up would be negative and fall under the 0x20 test
        // below, which would drop the bytes of UTF-8 text.
        unsigned char const c = static_cast<unsigned char>(text[index]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            continue;
        }
        // The sequence would end the section early, so the section is closed, the two brackets and
        // an escaped greater-than sign are written as ordinary text, and a new section is opened.
        // Skipping two characters here and one in the loop header passes all three. Near the end
        // of the text, compare looks at fewer characters and simply does not match.
        if (text.compare(index, 3, "]]>") == 0) {
            out += "]]>]]&gt;<![CDATA[";
            index += 2;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out + "]]>";
}

// A part as the document gives it: where, a line feed, its message.
std::string part_text(const Part& part) {
    return location_text(part) + "\n" + part.message;
}

std::string test_element(const PlannedTest& test, const std::string& suite_name) {
    // The wait is bounded because a record may stay locked for good, and an unlimited one would
    // keep the document from being finished. No value means unread, which differs from a record
    // read and found without parts.
    auto const parts = test.record.parts_within(std::chrono::milliseconds(100));
    Verdict const verdict = verdict_of(test);
    // The fragment starts with the quote that closes the name attribute and leaves its own value
    // open. The quote before the file attribute then closes whichever value came last, so either
    // or both fragments may be empty.
    std::string const value = test.info->value_param() != nullptr
                                  ? "\" value_param=\"" + attribute(test.info->value_param())
                                  : std::string();
    std::string const type = test.info->type_param() != nullptr
                                 ? "\" type_param=\"" + attribute(test.info->type_param())
                                 : std::string();
    // A test that did not run is "notrun" and "suppressed" whatever its verdict; a failed one is
    // still "completed", its failure showing only in the body.
    std::string text =
        "    <testcase name=\"" + attribute(test.info->name()) + value + type + "\" file=\"" +
        attribute(test.info->file()) + "\" line=\"" + std::to_string(test.info->line()) +
        "\" status=\"" + (test.runs ? "run" : "notrun") + "\" result=\"" +
        (!test.runs                    ? "suppressed"
         : verdict == Verdict::Skipped ? "skipped"
                                       : "completed") +
        "\" time=\"" + seconds(test.elapsed_ms) + "\" timestamp=\"" +
        timestamp(test.runs && test.reported ? test.started
                                             : std::chrono::system_clock::time_point{}) +
        "\" classname=\"" + attribute(suite_name) + "\"";
    std::string body;
    if (parts) {
        for (auto const& part : *parts) {
            if (part.failed()) {
                body += "      <failure message=\"" + attribute(part_text(part)) + "\" type=\"\">" +
                        cdata(part_text(part)) + "</failure>\n";
            }
        }
        // A skip is written only when no failure was, and only the first skip part is used, so a
        // test never shows both.
        if (body.empty() && verdict == Verdict::Skipped) {
            for (auto const& part : *parts) {
                if (part.type == testing::TestPartResult::kSkip) {
                    body += "      <skipped message=\"" + attribute(part_text(part)) + "\">" +
                            cdata(part_text(part)) + "</skipped>\n";
                    break;
                }
            }
        }
    } else if (test.record.failed()) {
        // Its record stayed locked by a thread the crash stopped: failed, without the reports.
        body += "      <failure message=\"its failure reports could not be read\" type=\"\">"
                "</failure>\n";
    }
    // Properties have their own bounded wait: if they cannot be read they are left out, and the
    // failures gathered above stay.
    if (auto const properties = test.record.properties_within(std::chrono::milliseconds(100));
        properties && !properties->empty()) {
        body += "      <properties>\n";
        for (auto const& [key, value] : *properties) {
            body += "        <property name=\"" + attribute(key) + "\" value=\"" +
                    attribute(value) + "\"/>\n";
        }
        body += "      </properties>\n";
    }
    // With no failure, skip or property the element closes itself; otherwise the body goes between
    // an opening and a closing tag.
    if (body.empty()) {
        return text + " />\n";
    }
    return text + ">\n" + body + "    </testcase>\n";
}

} // namespace

std::string xml_document(const Plan& plan, std::chrono::system_clock::time_point started,
                         std::uint64_t elapsed_ms) {
    std::size_t failures = 0;
    for (auto const& test : plan.tests) {
        // Only tests that ran can count as failures, the same condition the suites' counts use
        // below.
        failures += test.runs && verdict_of(test) == Verdict::Failed ? 1 : 0;
    }
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"" +
        std::to_string(plan.tests.size()) + "\" failures=\"" + std::to_string(failures) +
        "\" disabled=\"" + std::to_string(plan.disabled_count()) + "\" errors=\"0\" time=\"" +
        seconds(elapsed_ms) + "\" timestamp=\"" + timestamp(started) + "\" name=\"AllTests\">\n";
    for (auto const& suite : plan.suites) {
        std::size_t suite_failures = 0;
        std::size_t skipped = 0;
        for (auto const* test : suite.tests) {
            if (test->runs) {
                suite_failures += verdict_of(*test) == Verdict::Failed ? 1 : 0;
                skipped += verdict_of(*test) == Verdict::Skipped ? 1 : 0;
            }
        }
        // A suite's disabled count is whatever did not run: 5 tests with a run_count of 3 give 2.
        // A suite with nothing reported gets the epoch as its timestamp.
        text += "  <testsuite name=\"" + attribute(suite.name) + "\" tests=\"" +
                std::to_string(suite.tests.size()) + "\" failures=\"" +
                std::to_string(suite_failures) + "\" disabled=\"" +
                std::to_string(suite.tests.size() - suite.run_count) + "\" skipped=\"" +
                std::to_string(skipped) + "\" errors=\"0\" time=\"" + seconds(suite.elapsed_ms) +
                "\" timestamp=\"" +
                timestamp(suite.reported != 0 ? suite.started
                                              : std::chrono::system_clock::time_point{}) +
                "\">\n";
        for (auto const* test : suite.tests) {
            text += test_element(*test, suite.name);
        }
        text += "  </testsuite>\n";
    }
    text += "</testsuites>\n";
    return text;
}

} // namespace verdict::gtest
