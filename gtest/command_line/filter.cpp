#include "gtest/command_line/filter.hpp"

namespace verdict::gtest {

namespace {

std::vector<std::string> split_patterns(std::string_view text) {
    std::vector<std::string> patterns;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto const end = std::min(text.find(':', start), text.size());
        if (end > start) {
            patterns.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return patterns;
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view name) {
    for (auto const& pattern : patterns) {
        if (glob_matches(pattern, name)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool glob_matches(std::string_view pattern, std::string_view text) {
    // The last '*' seen and where in the text it was tried last: on a mismatch it takes one more
    // character. Linear in most patterns, and never more than their product.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

Filter::Filter(std::string_view text) {
    auto const dash = text.find('-');
    positive_ = split_patterns(text.substr(0, dash));
    if (dash != std::string_view::npos) {
        negative_ = split_patterns(text.substr(dash + 1));
    }
    // Only negative patterns: every test is a candidate.
    if (positive_.empty()) {
        positive_.push_back("*");
    }
}

bool Filter::matches(std::string_view full_name) const {
    return any_matches(positive_, full_name) && !any_matches(negative_, full_name);
}

} // namespace verdict::gtest
