// The printing both sides of the printing comparison do: PRINT_LINES short lines (default 20
// million) through std::cout, one insertion each, as a case printing a log would.
#pragma once

#include <cstdlib>
#include <iostream>

namespace bench {

inline unsigned long long print_lines_setting() {
    char const* value = std::getenv("PRINT_LINES");
    return value != nullptr ? std::strtoull(value, nullptr, 10) : 20'000'000ull;
}

inline void print_short_lines(unsigned long long lines) {
    for (unsigned long long i = 0; i < lines; ++i) {
        std::cout << "step done: ok\n";
    }
}

} // namespace bench
