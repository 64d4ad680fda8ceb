// The help wrapper: lines of at most 54 columns (a longer word alone on its line), the words of
// each stored line kept in order and never joined across stored lines, no empty lines, and each
// line as full as the next word allows.

#include "runner/front/options.hpp"
#include "support.hpp"

namespace {

constexpr std::size_t width = 54;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        if (is_space(text[at])) {
            ++at;
            continue;
        }
        std::size_t const start = at;
        while (at < text.size() && !is_space(text[at])) {
            ++at;
        }
        words.push_back(text.substr(start, at - start));
    }
    return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view const input = fuzz::bytes_of(data, size);
    std::vector<std::string> const lines = verdict::wrap_description(input);

    // The words of every stored line, each tagged with the line it came from.
    std::vector<std::pair<std::string_view, std::size_t>> expected;
    std::size_t stored = 0;
    for (std::size_t start = 0; start <= input.size(); ++stored) {
        std::size_t const end = std::min(input.find('\n', start), input.size());
        for (std::string_view const word : words_of(input.substr(start, end - start))) {
            expected.emplace_back(word, stored);
        }
        start = end + 1;
    }

    std::size_t next = 0; // the next expected word
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string const& line = lines[i];
        FUZZ_CHECK(!line.empty());
        std::vector<std::string_view> const words = words_of(line);
        FUZZ_CHECK(!words.empty());
        // Words are joined by single spaces, with nothing before the first or after the last.
        std::size_t joined = words.size() - 1;
        for (std::string_view const word : words) {
            joined += word.size();
        }
        FUZZ_CHECK(joined == line.size());
        FUZZ_CHECK(line.size() <= width || words.size() == 1);
        FUZZ_CHECK(next + words.size() <= expected.size());
        std::size_t const line_of_first = expected[next].second;
        for (std::string_view const word : words) {
            FUZZ_CHECK(word == expected[next].first);
            FUZZ_CHECK(expected[next].second == line_of_first);
            ++next;
        }
        // The line was ended only because the next word of the same stored line did not fit.
        if (next < expected.size() && expected[next].second == line_of_first) {
            FUZZ_CHECK(line.size() + 1 + expected[next].first.size() > width);
        }
    }
    FUZZ_CHECK(next == expected.size());
    return 0;
}
