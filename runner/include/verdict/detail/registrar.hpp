#pragma once

// What the registration macros expand to: the registrar that adds a case to the suite's list
// while the program starts, and the entries of fixture and parameterised cases. A registered
// case costs its source file a function and one call into the library: the case is made there.

#include "verdict/case.hpp"
#include "verdict/marks.hpp"
#include "verdict/source_position.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace verdict {

namespace detail {

// The cases registered so far, in the order their registrations ran.
std::vector<Case>& registered_cases();

struct Registrar {
    explicit Registrar(std::vector<Case> cases);
    Registrar(std::string_view name, void (*body)(), SourcePosition where);
    Registrar(std::string_view name, void (*body)(), SourcePosition where, const Marks& marks);
    Registrar(std::string_view name, void (*body)(Bencher&), SourcePosition where);
    Registrar(std::string_view name, void (*body)(Bencher&), SourcePosition where,
              const Marks& marks);
};

Case registered_case(std::string name, CaseEntry entry, SourcePosition where,
                     const Marks& marks = {});

// A fixture case: the body runs as a member of a fixture made for it, which is destroyed after
// the body, also when it failed. A failure while making or destroying it fails the case too (a
// destructor that fails must be declared noexcept(false)).
void run_fixture(void* (*make)(), void (*body)(void* fixture), void (*destroy)(void* fixture));

template <class Fixture>
void* make_fixture() {
    // Not in a std::optional or a smart pointer, whose release may not throw.
    return new Fixture();
}
template <class Fixture>
void run_fixture_body(void* fixture) {
    static_cast<Fixture*>(fixture)->verdict_body();
}
template <class Fixture>
void destroy_fixture(void* fixture) {
    delete static_cast<Fixture*>(fixture);
}
template <class Fixture>
void fixture_case() {
    run_fixture(&make_fixture<Fixture>, &run_fixture_body<Fixture>, &destroy_fixture<Fixture>);
}
template <class Fixture>
PlainEntry fixture_entry() {
    return plain_entry(&fixture_case<Fixture>);
}

template <class Row>
concept NamedRow = requires(const Row& row) {
    std::string(row.name);
};

// Row labels: a row's own `name`, or its index, padded so that the labels sort in row order.
std::string row_label(std::size_t index, std::size_t count);

// The entry of one row's case: the body, with its own copy of the row.
template <class Row, class Body>
struct RowEntry {
    Body body;
    Row row;

    EntryOutcome operator()() {
        body(static_cast<const Row&>(row));
        return std::nullopt;
    }
};

// The cases are collected in a vector of a type spelled to depend on Rows: a std::vector<Case>
// named outright would be made, with all it asks of Case, in every suite that includes this.
template <class Rows, class Body, class Cases = std::vector<std::conditional_t<true, Case, Rows>>>
Cases parameterised(const std::string& name, const Rows& rows, Body body, SourcePosition where,
                    const Marks& marks = {}) {
    using Row = std::decay_t<decltype(*std::begin(rows))>;
    std::vector<Row> const table(std::begin(rows), std::end(rows));
    Cases cases;
    cases.reserve(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::string label;
        if constexpr (NamedRow<Row>) {
            label = std::string(table[i].name);
        } else {
            label = row_label(i, table.size());
        }
        cases.push_back(registered_case(
            name + "/" + label, PlainEntry(RowEntry<Row, Body>{body, table[i]}), where, marks));
    }
    return cases;
}

} // namespace detail

} // namespace verdict
