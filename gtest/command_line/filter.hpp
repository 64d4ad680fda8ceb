#pragma once

// --gtest_filter: positive patterns, then after a '-' negative ones, ':' between patterns; '*'
// matches any text and '?' any one character.

#include <string>
#include <string_view>
#include <vector>

namespace verdict::gtest {

class Filter {
public:
    explicit Filter(std::string_view text);
    bool matches(std::string_view full_name) const;

private:
    std::vector<std::string> positive_;
    std::vector<std::string> negative_;
};

// Whether the whole of `text` matches the glob `pattern`.
bool glob_matches(std::string_view pattern, std::string_view text);

} // namespace verdict::gtest
