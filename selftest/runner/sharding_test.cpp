// The settings that build systems spreading tests over machines pass: shards, the status file
// and the extra JUnit document.
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

namespace platform = verdict::platform;
using selftest::run_program;

std::vector<std::string> listed(const std::string& out) {
    std::vector<std::string> names;
    std::regex const line("([^\n]+): (test|benchmark)\n");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
        names.push_back((*it)[1].str());
    }
    return names;
}

TEST(Sharding, ShardsTogetherSelectEveryCaseOnceAndAreBalanced) {
    auto const all = listed(run_program(selftest::showcase_suite(), {"--list", "-q"}).out);
    ASSERT_EQ(all.size(), 16u);
    for (int const total : {1, 3, 5, 16, 20}) {
        std::multiset<std::string> together;
        std::size_t smallest = all.size();
        std::size_t largest = 0;
        for (int index = 0; index < total; ++index) {
            auto const share = listed(run_program(selftest::showcase_suite(), {"--list", "-q"},
                                                  {{"TEST_TOTAL_SHARDS", std::to_string(total)},
                                                   {"TEST_SHARD_INDEX", std::to_string(index)}})
                                          .out);
            together.insert(share.begin(), share.end());
            smallest = std::min(smallest, share.size());
            largest = std::max(largest, share.size());
        }
        EXPECT_EQ(together, std::multiset<std::string>(all.begin(), all.end())) << total;
        EXPECT_LE(largest - smallest, 1u) << total;
    }
}

TEST(Sharding, ShardsAreTakenAfterTheSelectionAndTheRestIsFilteredOut) {
    auto const ran = run_program(selftest::showcase_suite(), {"passes", "--test-threads=1"},
                                 {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "1"}});
    // "passes" selects passes and prints_and_passes; the second shard gets the second.
    EXPECT_NE(ran.out.find("running 1 test\ntest prints_and_passes ... ok\n"), std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("1 passed; 0 failed; 0 ignored; 0 measured; 15 filtered out"),
              std::string::npos);
}

TEST(Sharding, BadSettingsAreFatalStops) {
    struct Row {
        std::vector<std::pair<std::string, std::string>> environment;
        const char* message;
    };
    Row const rows[] = {
        {{{"TEST_TOTAL_SHARDS", "3"}},
         "TEST_SHARD_INDEX must be set when TEST_TOTAL_SHARDS is set"},
        {{{"TEST_SHARD_INDEX", "0"}}, "TEST_TOTAL_SHARDS must be set when TEST_SHARD_INDEX is set"},
        {{{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "3"}},
         "TEST_SHARD_INDEX is 3, should be less than TEST_TOTAL_SHARDS (3)."},
        {{{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}},
         "TEST_SHARD_INDEX is 0, should be less than TEST_TOTAL_SHARDS (0)."},
        {{{"TEST_TOTAL_SHARDS", "two"}, {"TEST_SHARD_INDEX", "0"}},
         "TEST_TOTAL_SHARDS is `two`, should be a number (invalid digit found in string)."},
    };
    for (auto const& row : rows) {
        auto const stopped = run_program(selftest::showcase_suite(), {"--list"}, row.environment);
        EXPECT_EQ(stopped.exit_code, 101u);
        EXPECT_EQ(stopped.out, "");
        EXPECT_NE(stopped.err.find(std::string(":\n") + row.message + "\n"), std::string::npos)
            << stopped.err;
    }
}

TEST(Sharding, TheStatusFileIsCreatedAndTheJunitDocumentWrittenBeside) {
    selftest::ScratchDir scratch;
    auto const status = scratch / "status";
    auto const xml = scratch / "report.xml";
    auto const ran = run_program(selftest::intake_suite(), {"--test-threads=1"},
                                 {{"TEST_TOTAL_SHARDS", "1"},
                                  {"TEST_SHARD_INDEX", "0"},
                                  {"TEST_SHARD_STATUS_FILE", status.string()},
                                  {"XML_OUTPUT_FILE", xml.string()}});
    EXPECT_EQ(ran.exit_code, 0u) << ran.out << ran.err;
    EXPECT_TRUE(std::filesystem::exists(status));
    EXPECT_NE(ran.out.find("test result: ok. 3 passed"), std::string::npos)
        << "the console report stays on standard output";
    EXPECT_EQ(selftest::read_file(xml),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" "
              "package=\"test\" id=\"0\" errors=\"0\" failures=\"0\" tests=\"3\" skipped=\"0\" >"
              "<testcase classname=\"integration\" name=\"message_file_body_accepted\" "
              "time=\"0\"/><testcase classname=\"integration\" "
              "name=\"positional_mangled_body_rejected\" time=\"0\"/><testcase "
              "classname=\"integration\" name=\"stdin_body_accepted\" time=\"0\"/><system-out/>"
              "<system-err/></testsuite></testsuites>\n");
}

} // namespace
