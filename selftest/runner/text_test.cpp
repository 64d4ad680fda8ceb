#include "runner/util/text.hpp"

#include <gtest/gtest.h>

namespace {

constexpr std::string_view fffd = "\xEF\xBF\xBD";

std::string replaced(std::string_view pattern) {
    // '#' in a pattern stands for one U+FFFD.
    std::string text;
    for (char const c : pattern) {
        if (c == '#') {
            text += fffd;
        } else {
            text += c;
        }
    }
    return text;
}

TEST(LossyUtf8, ReplacesEachMaximalIllFormedSubpart) {
    struct Row {
        std::string_view bytes;
        std::string_view decoded;
    };
    Row const rows[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a#b"},
        {"\xC0\x80", "##"},           // overlong lead, then a lone continuation
        {"\xE0\x80\x80", "###"},      // E0 needs A0..BF next
        {"\xED\xA0\x80", "###"},      // a surrogate
        {"\xF4\x90\x80\x80", "####"}, // past U+10FFFF
        {"\xE2\x82", "#"},            // truncated at the end: one subpart
        {"\xF0\x9F\x98x", "#x"},      // truncated before another character
        {"\x80\x80", "##"},
        // The example of the Unicode Standard, chapter 3.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a###b#c##d"},
    };
    for (auto const& row : rows) {
        EXPECT_EQ(verdict::lossy_utf8(row.bytes), replaced(row.decoded)) << row.bytes;
        EXPECT_EQ(verdict::is_valid_utf8(row.bytes), row.bytes == row.decoded) << row.bytes;
    }
}

TEST(LossyUtf8, FindsAnIllFormedByteAtEveryPlaceOfALongAsciiText) {
    // The ASCII runs are scanned many bytes a step: a stray byte is found wherever it falls.
    for (std::size_t length : {7u, 8u, 31u, 32u, 33u, 64u, 100u}) {
        for (std::size_t at = 0; at < length; ++at) {
            std::string bytes(length, 'a');
            bytes[at] = '\xFF';
            std::string expected = bytes;
            expected.replace(at, 1, fffd);
            EXPECT_FALSE(verdict::is_valid_utf8(bytes)) << length << " " << at;
            EXPECT_EQ(verdict::lossy_utf8(bytes), expected) << length << " " << at;
            bytes[at] = 'b';
            EXPECT_TRUE(verdict::is_valid_utf8(bytes)) << length << " " << at;
        }
    }
}

TEST(Quoted, EscapesQuotesBackslashesAndControlCharacters) {
    EXPECT_EQ(verdict::quoted_form("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(verdict::quoted_form(std::string_view("\n\r\t\0", 4)), R"("\n\r\t\0")");
    EXPECT_EQ(verdict::quoted_form("\x1b[0m\x7f"), R"("\u{1b}[0m\u{7f}")");
    EXPECT_EQ(verdict::quoted_form("\xC2\x85 \xC3\xA9"), "\"\\u{85} \xC3\xA9\"");
    EXPECT_EQ(verdict::quoted_form("C:\\tools\\quill.exe"), R"("C:\\tools\\quill.exe")");
    EXPECT_EQ(verdict::quoted_form("\xFF"), "\"\xEF\xBF\xBD\"");
}

} // namespace
