#pragma once

// What the checks of a test record: each failure, skip and success with where it was written,
// kept per test (or per suite, for its set-up and tear-down), and which test a thread's checks go
// to.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace verdict::gtest {

struct Part {
    testing::TestPartResult::Type type;
    std::string file; // empty: unknown
    int line = -1;
    std::string message;

    bool failed() const {
        return type == testing::TestPartResult::kFatalFailure ||
               type == testing::TestPartResult::kNonFatalFailure;
    }
};

// Where a part was written, as the console and the XML document name it: "FILE:LINE", or
// "unknown file".
std::string location_text(const Part& part);
// The part as the console shows it: "FILE:LINE: Failure" or "... Skipped", then its message.
std::string console_text(const Part& part);

// The parts one test or one suite's hooks recorded, from any thread.
class Record {
public:
    void add(Part part);
    // As add, giving up when the lock stays held that long (the end of a crashed process); the
    // failure still counts.
    void add_within(Part part, std::chrono::milliseconds patience);
    // A copy, or nothing when the lock stays held that long (the end of a crashed process).
    std::optional<std::vector<Part>> parts_within(std::chrono::milliseconds patience) const;

    using Properties = std::vector<std::pair<std::string, std::string>>;
    void set_property(const std::string& key, const std::string& value);
    // In the order first set; nothing when the lock stays held that long.
    std::optional<Properties> properties_within(std::chrono::milliseconds patience) const;

    bool fatal() const noexcept { return fatal_.load(); }
    std::uint64_t fatal_count() const noexcept { return fatal_count_.load(); }
    bool nonfatal() const noexcept { return nonfatal_.load(); }
    bool failed() const noexcept { return fatal() || nonfatal(); }
    bool skipped() const noexcept { return skipped_.load(); }

private:
    // Sets the flag of the part's type; whether the part is kept.
    bool mark(testing::TestPartResult::Type type);

    mutable std::mutex lock_;
    std::vector<Part> parts_;
    Properties properties_;
    std::atomic<bool> fatal_{false};
    std::atomic<std::uint64_t> fatal_count_{0};
    std::atomic<bool> nonfatal_{false};
    std::atomic<bool> skipped_{false};
};

// While it lives, the calling thread's checks go to `record`, and so do those of the threads its
// case starts with verdict::capturing_thread, through the case's id; `test` is the test running
// (none for a suite's or an environment's hooks).
class RecordScope {
public:
    RecordScope(Record& record, std::uint64_t case_id, const testing::TestInfo* test = nullptr);
    RecordScope(const RecordScope&) = delete;
    RecordScope& operator=(const RecordScope&) = delete;
    ~RecordScope();

private:
    Record* previous_;
    const testing::TestInfo* previous_test_;
    std::uint64_t case_id_;
};

// The record the calling thread's checks go to, or null.
Record* current_record();
// The test running on the calling thread, or null.
const testing::TestInfo* current_test();

// Whether a check failed where no test or suite was running (the run then fails).
bool failed_outside_tests();

} // namespace verdict::gtest
