#pragma once

// What VERDICT_TEST_T expands to: one body per type, and the registrar that names each case
// after its type as the registration writes it.

#include "verdict/detail/registrar.hpp"
#include "verdict/source_position.hpp"

#include <cstddef>
#include <string_view>

namespace verdict::detail {

// The body of a typed case, made for each type.
template <class Holder, class... Types>
struct TypedBodies {
    static_assert(sizeof...(Types) > 0, "VERDICT_TEST_T needs at least one type");
    static constexpr void (*bodies[])() = {&Holder::template verdict_body<Types>...};
};

// Registers NAME<TYPE> for each type: `written_types` is the list as the registration spells
// it ("int, std::string"), split at the commas between the types, so the names are the same
// with every compiler.
struct TypedRegistrar {
    template <std::size_t Count>
    TypedRegistrar(std::string_view name, std::string_view written_types,
                   void (*const (&bodies)[Count])(), SourcePosition where)
        : TypedRegistrar(name, written_types, bodies, Count, where) {}
    TypedRegistrar(std::string_view name, std::string_view written_types, void (*const* bodies)(),
                   std::size_t count, SourcePosition where);
};

} // namespace verdict::detail
