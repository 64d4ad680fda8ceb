#include "verdict/detail/typed.hpp"

#include "verdict/failure.hpp"

#include <string>
#include <vector>

namespace verdict::detail {

namespace {

// The types as written, split at the commas outside brackets of any kind; "<" and ">" count as
// brackets, as they do in a type's name.
std::vector<std::string> type_names(std::string_view written) {
    std::vector<std::string> names;
    std::string name;
    int depth = 0;
    for (char const c : written) {
        if (c == '<' || c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == '>' || c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && depth == 0) {
            names.push_back(std::move(name));
            name.clear();
            continue;
        }
        if (!(name.empty() && c == ' ')) {
            name += c;
        }
    }
    names.push_back(std::move(name));
    for (auto& each : names) {
        while (!each.empty() && each.back() == ' ') {
            each.pop_back();
        }
    }
    return names;
}

} // namespace

TypedRegistrar::TypedRegistrar(std::string_view name, std::string_view written_types,
                               void (*const* bodies)(), std::size_t count, SourcePosition where) {
    std::vector<std::string> const names = type_names(written_types);
    std::vector<Case> cases;
    for (std::size_t i = 0; i < count; ++i) {
        // The preprocessor writes the list once for all types: when it cannot be split into as
        // many names, every case is named by its position.
        std::string const label = names.size() == count ? names[i] : std::to_string(i);
        cases.push_back(
            registered_case(std::string(name) + "<" + label + ">", plain_entry(bodies[i]), where));
    }
    Registrar const registered(std::move(cases));
}

} // namespace verdict::detail
