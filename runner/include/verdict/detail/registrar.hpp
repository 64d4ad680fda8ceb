#pragma once

// What the registration macros expand to: the registrar that adds a case to the suite's list
// while the program starts, and the entries of fixture and parameterised cases.

#include "verdict/case.hpp"
#include "verdict/marks.hpp"
#include "verdict/source_position.hpp"

#include <cstddef>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace verdict {

namespace detail {

// The cases registered so far, in the order their registrations ran.
std::vector<Case>& registered_cases();

struct Registrar {
    explicit Registrar(std::vector<Case> cases);
};

Case registered_case(std::string name, CaseEntry entry, SourcePosition where,
                     const Marks& marks = {});

// A fixture case: the body runs as a member of a fixture made for it, which is destroyed after
// the body, also when it failed. A failure while making or destroying it fails the case too (a
// destructor that fails must be declared noexcept(false)).
template <class Fixture>
PlainEntry fixture_entry() {
    return []() -> EntryOutcome {
        // Not in a std::optional or a smart pointer, whose release may not throw.
        auto* fixture = new Fixture();
        std::exception_ptr failure;
        try {
            fixture->verdict_body();
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            delete fixture;
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        return std::nullopt;
    };
}

template <class Row>
concept NamedRow = requires(const Row& row) {
    std::string(row.name);
};

// Row labels: a row's own `name`, or its index, padded so that the labels sort in row order.
std::string row_label(std::size_t index, std::size_t count);

template <class Rows, class Body>
std::vector<Case> parameterised(const std::string& name, const Rows& rows, Body body,
                                SourcePosition where, const Marks& marks = {}) {
    using Row = std::decay_t<decltype(*std::begin(rows))>;
    auto const table = std::make_shared<const std::vector<Row>>(std::begin(rows), std::end(rows));
    std::vector<Case> cases;
    for (std::size_t i = 0; i < table->size(); ++i) {
        std::string label;
        if constexpr (NamedRow<Row>) {
            label = std::string((*table)[i].name);
        } else {
            label = row_label(i, table->size());
        }
        cases.push_back(registered_case(name + "/" + label,
                                        PlainEntry([table, i, body]() -> EntryOutcome {
                                            body((*table)[i]);
                                            return std::nullopt;
                                        }),
                                        where, marks));
    }
    return cases;
}

} // namespace detail

} // namespace verdict
