#pragma once

// A suite's cases as the runner holds them, and the table form a suite may hand it instead of
// (or as well as) registering them where they are written.

#include "verdict/detail/entry.hpp"
#include "verdict/source_position.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace verdict {

class Bencher;

enum class CaseKind { Unit, Integration, Doc, Unknown };

// Whether a case must fail by raising an assertion failure, and with what in its message.
struct ExpectedFailure {
    enum class Kind { None, Any, WithMessage };
    Kind kind = Kind::None;
    std::string expected_message; // for WithMessage: a text the failure's message must contain

    bool operator==(const ExpectedFailure&) const = default;
};

struct CaseDescriptor {
    std::string name;
    bool ignore = false;
    std::optional<std::string> ignore_message;
    std::string source_path; // relative to the project root, with the platform's separator
    std::uint64_t start_line = 0;
    std::uint64_t start_col = 0;
    std::uint64_t end_line = 0;
    std::uint64_t end_col = 0; // just past the name's last character
    ExpectedFailure expected_failure;
    bool expects_build_failure = false;
    bool build_only = false;
    CaseKind case_kind = CaseKind::Integration;
    // Set by the run for a benchmark it measures: the console report pads such names to line
    // up their results, and the shuffled order depends on it.
    bool name_padded = false;
    // Run in a child process of its own: the suite's executable started again for it alone.
    bool isolated = false;
    // Past this long the case fails (with its process tree ended, when isolated); none: no limit.
    std::optional<std::chrono::nanoseconds> time_limit;
    // Labels given with verdict::marks().tags(...); the run itself never looks at them.
    std::vector<std::string> tags;
    // Cases that share a chain other than 0 start one after another in the order they are run in,
    // each once the one before it has ended, whatever the worker count: a front's group of cases
    // that share what their first sets up. Cases of different chains run side by side.
    std::uint64_t chain = 0;

    bool operator==(const CaseDescriptor&) const = default;
};

// Where the case is declared, for failures that no check raised.
inline SourcePosition declared_position(const CaseDescriptor& descriptor) {
    return {descriptor.source_path.c_str(), static_cast<std::uint32_t>(descriptor.start_line),
            static_cast<std::uint32_t>(descriptor.start_col)};
}

// What an entry gives back: nothing for success, or the text of its failure.
using EntryOutcome = std::optional<std::string>;
using PlainEntry = detail::Entry<EntryOutcome()>;
using BenchEntry = detail::Entry<EntryOutcome(Bencher&)>;
using CaseEntry = std::variant<PlainEntry, BenchEntry>;

struct Case {
    CaseDescriptor descriptor;
    CaseEntry entry;

    bool is_benchmark() const noexcept;
};

// How a suite declares its cases, one expression each:
//
//     verdict::test("parses_empty_input", parses_empty_input).at(12, 6).unit(),
//     verdict::bench("sum_1k", sum_1k).at(40, 6),
//
// The source path is the file the declaration is written in; `at` gives the line and column
// where the case's name is written there.
class CaseDeclaration {
public:
    CaseDeclaration(std::string name, CaseEntry entry, SourcePosition where);

    CaseDeclaration&& at(std::uint64_t line, std::uint64_t column) &&;
    CaseDeclaration&& ignored() &&;
    CaseDeclaration&& ignored(std::string reason) &&;
    CaseDeclaration&& should_fail() &&;
    CaseDeclaration&& should_fail(std::string expected_message) &&;
    CaseDeclaration&& kind(CaseKind kind) &&;
    CaseDeclaration&& unit() && { return std::move(*this).kind(CaseKind::Unit); }
    CaseDeclaration&& build_only() &&;
    CaseDeclaration&& expects_build_failure() &&;
    CaseDeclaration&& isolated() &&;
    CaseDeclaration&& time_limit(std::chrono::nanoseconds limit) &&;

    operator Case() &&;

private:
    Case case_;
};

namespace detail {
template <class Body>
PlainEntry plain_entry(Body body) {
    if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
        return [body = std::move(body)]() mutable -> EntryOutcome {
            body();
            return std::nullopt;
        };
    } else {
        return PlainEntry(std::move(body));
    }
}
} // namespace detail

// An ordinary case; its body takes no arguments and returns nothing or an EntryOutcome.
template <class Body>
CaseDeclaration test(std::string name, Body body, SourcePosition where = SourceHere::current()) {
    return CaseDeclaration(std::move(name), detail::plain_entry(std::move(body)), where);
}

// Defined by each suite: its case table, sorted by name. The runner's own `main` calls it.
std::vector<Case> suite_cases();

} // namespace verdict
