/*
 * Answers the questions behind text and collection matchers and words their failures. The text
 * checks are plain searches or regular expressions. `complete_matching` decides whether every row
 * can have a fitting column of its own, calling `augment` once per row and sharing `row_of_column`
 * between those calls, so a later row can displace an earlier one.
 */
#include "verdict/matchers.hpp"

#include <regex>

namespace verdict::detail {

bool text_contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool text_starts_with(std::string_view text, std::string_view part) {
    return text.starts_with(part);
}

bool text_ends_with(std::string_view text, std::string_view part) {
    return text.ends_with(part);
}

// Compiles the expression only to see whether it throws; an empty result means it is valid.
// `text_matches` compiles without a catch, so a bad expression leaves it as `std::regex_error`.
std::string expression_error(const std::string& expression) {
    try {
        std::regex const compiled(expression);
    } catch (const std::regex_error& error) {
        return error.what();
    }
    return {};
}

bool text_matches(std::string_view text, const std::string& expression) {
    std::regex const compiled(expression);
    // `regex_match` needs the whole text to fit: `b+` matches "bb" but not "abb".
    return std::regex_match(text.begin(), text.end(), compiled);
}

namespace {

// Kuhn's augmenting path from `row`: whether it gets a column, moving earlier rows if need be.
bool augment(const std::vector<std::vector<bool>>& fits, std::size_t row,
             std::vector<bool>& visited, std::vector<std::size_t>& row_of_column) {
    constexpr auto none = static_cast<std::size_t>(-1);
    for (std::size_t column = 0; column < fits[row].size(); ++column) {
        if (!fits[row][column] || visited[column]) {
            continue;
        }
        // Marked before the recursion, so a chain of displaced rows cannot come back to this
        // column and recurse forever.
        visited[column] = true;
        // If row 0 holds column 0 but also fits column 1, and row 1 fits only column 0, the
        // recursion moves row 0 to column 1 and row 1 takes column 0.
        if (row_of_column[column] == none ||
            augment(fits, row_of_column[column], visited, row_of_column)) {
            row_of_column[column] = row;
            return true;
        }
    }
    return false;
}

} // namespace

bool complete_matching(const std::vector<std::vector<bool>>& fits) {
    // Both this and `visited` are sized by the number of rows, so no row may have more columns
    // than there are rows. With no rows the answer is true.
    std::vector<std::size_t> row_of_column(fits.size(), static_cast<std::size_t>(-1));
    for (std::size_t row = 0; row < fits.size(); ++row) {
        // Fresh for each row: a column that led nowhere for one row may still be reached for the
        // next.
        std::vector<bool> visited(fits.size());
        if (!augment(fits, row, visited, row_of_column)) {
            return false;
        }
    }
    return true;
}

std::string match_failure_text(const char* value_text, std::string value, std::string expected) {
    std::string text = "`";
    text.append(value_text).append("` does not match\n   value: ").append(value);
    text.append("\nexpected: ").append(expected);
    return text;
}

} // namespace verdict::detail
