// Lossy decoding: the result is valid UTF-8, valid input comes back as it is, and every maximal
// ill-formed subpart (from the table of well-formed sequences) becomes exactly one U+FFFD.

#include "runner/util/text.hpp"
#include "support.hpp"

namespace {

std::size_t replacements_in(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = text.find(fuzz::replacement_character); at != std::string_view::npos;
         at = text.find(fuzz::replacement_character, at + 1)) {
        ++count;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view const input = fuzz::bytes_of(data, size);
    std::string const output = verdict::lossy_utf8(input);

    FUZZ_CHECK(fuzz::valid_utf8(output));
    bool const input_valid = fuzz::valid_utf8(input);
    FUZZ_CHECK(verdict::is_valid_utf8(input) == input_valid);
    if (input_valid) {
        FUZZ_CHECK(output == input);
    }

    // The expected text, piece by piece; it also fixes where each replacement stands.
    std::string expected;
    std::size_t subparts = 0;
    for (std::size_t at = 0; at < input.size();) {
        fuzz::Piece const piece = fuzz::piece_at(input, at);
        if (piece.well_formed) {
            expected.append(input.substr(at, piece.length));
        } else {
            expected.append(fuzz::replacement_character);
            ++subparts;
        }
        at += piece.length;
    }
    FUZZ_CHECK(replacements_in(output) == replacements_in(input) + subparts);
    FUZZ_CHECK(output == expected);
    return 0;
}
