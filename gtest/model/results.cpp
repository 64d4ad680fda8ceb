/*
 * Routes the outcome of each check to the record of the test it belongs to, and answers questions
 * about that record. report_part offers a failure to a FailureCatcher first, then uses the record
 * of the calling thread or of its case id, and failing both gives the part to every test running
 * now. RecordScope makes those links for as long as it lives, through a thread-local pointer and
 * an entry in a shared map. A record's parts and properties are read and written under its lock,
 * while its outcome flags are set before that lock is taken.
 */
#include "gtest/model/results.hpp"

#include <gtest/gtest-spi.h>

#include "runner/platform/files.hpp"
#include "runner/run/hosted_run.hpp"
#include "runner/util/locks.hpp"

#include <iostream>
#include <map>

namespace verdict::gtest {

namespace {

// Set by RecordScope on the thread that opens it. A helper thread has null here and finds its
// record by case id instead.
thread_local Record* thread_record = nullptr;
thread_local const testing::TestInfo* thread_test = nullptr;

// Kept per thread, so a failure on a helper thread ends with that thread's own traces, not with
// those of the thread that started it.
struct Trace {
    std::string file;
    int line;
    std::string message;
};
// SCOPED_TRACE's entries on this thread, the innermost last.
thread_local std::vector<Trace> traces;

// The traces a failure written now ends with, the innermost first.
std::string trace_text() {
    if (traces.empty()) {
        return {};
    }
    std::string text = "\nGoogle Test trace:";
    for (auto entry = traces.rbegin(); entry != traces.rend(); ++entry) {
        text += "\n" + entry->file + ":" + std::to_string(entry->line) + ": " + entry->message;
    }
    return text;
}

// The records of the tests running now, by case id, for their helper threads and for checks on
// threads of no test. Never destroyed: threads may still report as the process ends.
struct Running {
    std::mutex lock;
    std::map<std::uint64_t, Record*> by_case;
};

Running& running() {
    static auto* const made = new Running;
    return *made;
}

// Set when a failure arrives while no test is running, and not reset here, so one such failure
// marks the whole process.
std::atomic<bool> outside_failure{false};

// The catchers of gtest-spi.h's checks: this thread's, and those of every thread of a record.
thread_local testing::internal::FailureCatcher* thread_catcher = nullptr;
struct RecordCatchers {
    std::mutex lock;
    std::map<const Record*, testing::internal::FailureCatcher*> by_record;
};
RecordCatchers& record_catchers() {
    static auto* const made = new RecordCatchers;
    return *made;
}

// The thread's own catcher wins over one set for the whole record. The pointer is used after the
// lock is released, so a catcher has to outlive any thread that may still fail under it.
testing::internal::FailureCatcher* catcher_for(const Record* record) {
    if (thread_catcher != nullptr) {
        return thread_catcher;
    }
    if (record == nullptr) {
        return nullptr;
    }
    std::lock_guard const guard(record_catchers().lock);
    auto const found = record_catchers().by_record.find(record);
    return found == record_catchers().by_record.end() ? nullptr : found->second;
}

} // namespace

std::string location_text(const Part& part) {
    if (part.file.empty()) {
        return "unknown file";
    }
    if (part.line < 0) {
        return part.file;
    }
    return part.file + ":" + std::to_string(part.line);
}

std::string console_text(const Part& part) {
    return location_text(part) +
           (part.type == testing::TestPartResult::kSkip ? ": Skipped\n" : ": Failure\n") +
           part.message + "\n";
}

void Record::add(Part part) {
    if (mark(part.type)) {
        std::lock_guard const guard(lock_);
        parts_.push_back(std::move(part));
    }
}

// The outcome is marked before the wait for the lock. If the lock is not had in time the part's
// text is dropped, but the test still counts as failed or skipped.
void Record::add_within(Part part, std::chrono::milliseconds patience) {
    if (mark(part.type) && lock_within(lock_, patience)) {
        // The lock is already held here, so the guard adopts it and only sees to its release;
        // locking again would deadlock or be undefined.
        std::lock_guard const guard(lock_, std::adopt_lock);
        parts_.push_back(std::move(part));
    }
}

// Sets the outcome flags and returns whether the part is worth storing. Fatal failures are also
// counted, so that a caller comparing two counts can tell a new one from one already there.
bool Record::mark(testing::TestPartResult::Type type) {
    switch (type) {
    case testing::TestPartResult::kFatalFailure:
        fatal_ = true;
        ++fatal_count_;
        break;
    case testing::TestPartResult::kNonFatalFailure:
        nonfatal_ = true;
        break;
    case testing::TestPartResult::kSkip:
        skipped_ = true;
        break;
    case testing::TestPartResult::kSuccess:
        // Successes are counted by no report.
        return false;
    }
    return true;
}

// Returns a copy, so the caller reads it without the lock. No value means the lock was not had in
// time, which differs from an empty list.
std::optional<std::vector<Part>> Record::parts_within(std::chrono::milliseconds patience) const {
    if (!lock_within(lock_, patience)) {
        return std::nullopt;
    }
    std::lock_guard const guard(lock_, std::adopt_lock);
    return parts_;
}

// Keeps what the thread pointed at before, so scopes can nest on a thread; they must end in
// reverse order for the right values to come back.
RecordScope::RecordScope(Record& record, std::uint64_t case_id, const testing::TestInfo* test)
    : previous_(thread_record), previous_test_(thread_test), case_id_(case_id) {
    thread_record = &record;
    thread_test = test;
    std::lock_guard const guard(running().lock);
    running().by_case[case_id] = &record;
}

RecordScope::~RecordScope() {
    thread_record = previous_;
    thread_test = previous_test_;
    std::lock_guard const guard(running().lock);
    // Once the entry is gone, threads that look the case up no longer find this record. Waiting
    // for the lock also lets a report to all running tests finish first.
    running().by_case.erase(case_id_);
}

const testing::TestInfo* current_test() {
    return thread_test;
}

// A repeated key keeps its first position and takes the last value: a=1, b=2, a=3 leaves a=3, b=2.
void Record::set_property(const std::string& key, const std::string& value) {
    std::lock_guard const guard(lock_);
    for (auto& property : properties_) {
        if (property.first == key) {
            property.second = value;
            return;
        }
    }
    properties_.emplace_back(key, value);
}

std::optional<Record::Properties>
Record::properties_within(std::chrono::milliseconds patience) const {
    if (!lock_within(lock_, patience)) {
        return std::nullopt;
    }
    std::lock_guard const guard(lock_, std::adopt_lock);
    return properties_;
}

// The thread's own record comes first, then the one its case id leads to. The result is null when
// the thread has no case id or the case is no longer running, so callers must check it.
Record* current_record() {
    if (thread_record != nullptr) {
        return thread_record;
    }
    if (auto const id = current_case_id()) {
        std::lock_guard const guard(running().lock);
        auto const found = running().by_case.find(*id);
        return found == running().by_case.end() ? nullptr : found->second;
    }
    return nullptr;
}

bool failed_outside_tests() {
    return outside_failure;
}

} // namespace verdict::gtest

namespace testing {

namespace internal {

void report_part(TestPartResult::Type type, const char* file, int line,
                 const std::string& message) {
    using verdict::gtest::Part;
    // The traces are joined on the failing thread, the only one that can read them, and become
    // part of the message that a catcher or a record receives.
    Part part{type, file == nullptr ? std::string() : std::string(file), line,
              type == TestPartResult::kFatalFailure || type == TestPartResult::kNonFatalFailure
                  ? message + verdict::gtest::trace_text()
                  : message};
    if (type == TestPartResult::kFatalFailure || type == TestPartResult::kNonFatalFailure) {
        if (auto* const catcher = verdict::gtest::catcher_for(verdict::gtest::current_record())) {
            catcher->caught(part.type, verdict::gtest::location_text(part), part.message);
            // A caught failure stops here: it is neither recorded nor printed, so it does not fail
            // the test.
            return;
        }
    }
    if (auto* const record = verdict::gtest::current_record()) {
        bool const shown = type != TestPartResult::kSuccess;
        // The text has to be made before the part is moved into the record on the next line.
        std::string const text = shown ? verdict::gtest::console_text(part) : std::string();
        record->add(std::move(part));
        if (shown) {
            // Captured with what the test prints, in the order written.
            std::cout << text << std::flush;
        }
        return;
    }
    if (type == TestPartResult::kSuccess) {
        return;
    }
    // A thread of no test: every test running now takes it, as a test running alone would.
    std::string const text = verdict::gtest::console_text(part);
    bool taken = false;
    {
        auto& all = verdict::gtest::running();
        // Held throughout the loop so that no RecordScope can end while its record is being
        // filled. Each record's own lock is taken inside this one, so code holding a record's lock
        // must not ask for this one.
        std::lock_guard const guard(all.lock);
        for (auto const& [id, record] : all.by_case) {
            record->add(part);
            taken = true;
        }
    }
    // A skip with no test to take it is printed but leaves the flag alone.
    if (!taken && part.failed()) {
        verdict::gtest::outside_failure = true;
    }
    // The text goes straight to standard output only if no running case took it.
    if (!verdict::give_to_running_cases(text)) {
        (void)verdict::platform::write_all(verdict::platform::StdStream::Out, text);
    }
}

FailureCatcher::FailureCatcher(bool all_threads) : all_threads_(all_threads) {
    if (all_threads_) {
        record_ = verdict::gtest::current_record();
        std::lock_guard const guard(verdict::gtest::record_catchers().lock);
        auto& by_record = verdict::gtest::record_catchers().by_record;
        // If the record has no catcher yet, this one is inserted; otherwise the older one is
        // remembered and replaced. With A outside and B inside, B remembers A and restores it when
        // it ends, and A, remembering none, removes the entry. Catchers must therefore end in
        // reverse order.
        auto const [found, added] =
            by_record.try_emplace(static_cast<const verdict::gtest::Record*>(record_), this);
        previous_ = added ? nullptr : found->second;
        found->second = this;
    } else {
        previous_ = verdict::gtest::thread_catcher;
        verdict::gtest::thread_catcher = this;
    }
}

FailureCatcher::~FailureCatcher() {
    if (all_threads_) {
        std::lock_guard const guard(verdict::gtest::record_catchers().lock);
        auto& by_record = verdict::gtest::record_catchers().by_record;
        if (previous_ != nullptr) {
            by_record[static_cast<const verdict::gtest::Record*>(record_)] = previous_;
        } else {
            by_record.erase(static_cast<const verdict::gtest::Record*>(record_));
        }
    } else {
        verdict::gtest::thread_catcher = previous_;
    }
}

void FailureCatcher::caught(TestPartResult::Type type, const std::string& where,
                            const std::string& message) {
    // A catcher for all threads may be called from several at once.
    std::lock_guard const guard(lock_);
    caught_.push_back({type, where, message});
}

// Passes, with an empty string, only if exactly one failure was caught, of the right kind and with
// the substring in its message. The count is tested first, since the later tests read the front
// element: two failures give "Actual: 2 failures" and a list of both. The substring must not be
// null; an empty one matches any message.
std::string FailureCatcher::check(TestPartResult::Type type, const char* substring) const {
    std::lock_guard const guard(lock_);
    auto const kind = [](TestPartResult::Type of) {
        return of == TestPartResult::kFatalFailure ? "fatal" : "non-fatal";
    };
    std::string const expected = std::string("Expected: 1 ") + kind(type) + " failure";
    // Each failure caught, as GoogleTest shows them: where, its kind, its message.
    auto const shown = [&] {
        std::string text;
        for (auto const& one : caught_) {
            text += "\n" + one.where + ": " +
                    (one.type == TestPartResult::kFatalFailure ? "Fatal failure:\n"
                                                               : "Non-fatal failure:\n") +
                    one.message + "\n";
        }
        return text;
    };
    if (caught_.size() != 1) {
        return expected + "\n  Actual: " + std::to_string(caught_.size()) + " failures" + shown();
    }
    if (caught_.front().type != type) {
        return expected + "\n  Actual:" + shown();
    }
    if (caught_.front().message.find(substring) == std::string::npos) {
        return expected + " containing \"" + substring + "\"\n  Actual:" + shown();
    }
    return {};
}

std::uint64_t fatal_failure_count() {
    auto const* record = verdict::gtest::current_record();
    return record == nullptr ? 0 : record->fatal_count();
}

void push_trace(const char* file, int line, std::string message) {
    verdict::gtest::traces.push_back({file == nullptr ? "" : file, line, std::move(message)});
}

// Popping with no trace left does nothing.
void pop_trace() {
    if (!verdict::gtest::traces.empty()) {
        verdict::gtest::traces.pop_back();
    }
}

// Assignment binds more loosely than <<, so everything streamed into the message is there before
// this runs. A newline goes between the two texts only when neither is empty.
void AssertHelper::operator=(const Message& message) const {
    std::string text = message_;
    std::string const added = message.GetString();
    if (!added.empty()) {
        if (!text.empty()) {
            text += '\n';
        }
        text += added;
    }
    report_part(type_, file_, line_, text);
}

} // namespace internal

// Null names and messages become empty strings, since building a std::string from null is
// undefined.
TestPartResult::TestPartResult(Type type, const char* file_name, int line_number,
                               const char* message)
    : type_(type), file_name_(file_name == nullptr ? "" : file_name), line_number_(line_number),
      message_(message == nullptr ? "" : message) {}

// Answers for the calling thread's current record, so a helper thread that has the test's case id
// sees the same answer as the test itself.
bool Test::HasFatalFailure() {
    auto const* record = verdict::gtest::current_record();
    return record != nullptr && record->fatal();
}

bool Test::HasNonfatalFailure() {
    auto const* record = verdict::gtest::current_record();
    return record != nullptr && record->nonfatal();
}

// With no current record, the property is dropped.
void Test::RecordProperty(const std::string& key, const std::string& value) {
    if (auto* const record = verdict::gtest::current_record()) {
        record->set_property(key, value);
    }
}

bool Test::IsSkipped() {
    auto const* record = verdict::gtest::current_record();
    return record != nullptr && record->skipped() && !record->failed();
}

} // namespace testing
