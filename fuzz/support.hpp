#pragma once

// Checks shared by the fuzz targets. Each is written from the Unicode and XML tables, not from
// the runner's code, so that a fault in the runner is not mirrored here.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A failed property ends the process the way libFuzzer records as a crash, naming the check first
// so that a replayed input says what broke.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::fflush(stderr);                                                                   \
            __builtin_trap();                                                                      \
        }                                                                                          \
    } while (false)

namespace fuzz {

inline std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Code points of a UTF-8 text, decoded by bit patterns and range limits; nothing when any
// sequence is malformed, overlong, a surrogate or beyond U+10FFFF.
inline std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
    std::vector<char32_t> points;
    std::size_t at = 0;
    while (at < text.size()) {
        auto const lead = static_cast<std::uint8_t>(text[at]);
        std::size_t length = 0;
        char32_t point = 0;
        char32_t least = 0;
        if ((lead & 0x80) == 0) {
            length = 1;
            point = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            point = lead & 0x1F;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            point = lead & 0x0F;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            point = lead & 0x07;
            least = 0x10000;
        } else {
            return std::nullopt;
        }
        if (text.size() - at < length) {
            return std::nullopt;
        }
        for (std::size_t i = 1; i < length; ++i) {
            auto const next = static_cast<std::uint8_t>(text[at + i]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            point = point << 6 | (next & 0x3F);
        }
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return std::nullopt;
        }
        points.push_back(point);
        at += length;
    }
    return points;
}

inline bool valid_utf8(std::string_view text) {
    return decode_utf8(text).has_value();
}

inline void append_utf8(std::string& out, char32_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | point >> 6);
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | point >> 12);
        out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | point >> 18);
        out += static_cast<char>(0x80 | (point >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// One row of the table of well-formed byte sequences: the lead bytes, the range of the second
// byte, and the length. Every byte after the second is 80..BF.
struct SequenceRow {
    std::uint8_t lead_low, lead_high, second_low, second_high;
    std::size_t length;
};

inline constexpr SequenceRow sequence_rows[] = {
    {0x00, 0x7F, 0x00, 0x00, 1}, {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
    {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
    {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
};

// What starts at `at`: a well-formed sequence, or a maximal ill-formed subpart (the longest
// prefix of some well-formed sequence, at least one byte).
struct Piece {
    std::size_t length;
    bool well_formed;
};

inline Piece piece_at(std::string_view bytes, std::size_t at) {
    auto const byte = [&](std::size_t i) {
        return static_cast<std::uint8_t>(bytes[at + i]);
    };
    for (auto const& row : sequence_rows) {
        if (byte(0) < row.lead_low || byte(0) > row.lead_high) {
            continue;
        }
        std::size_t matched = 1;
        while (matched < row.length && at + matched < bytes.size()) {
            std::uint8_t const low = matched == 1 ? row.second_low : 0x80;
            std::uint8_t const high = matched == 1 ? row.second_high : 0xBF;
            if (byte(matched) < low || byte(matched) > high) {
                break;
            }
            ++matched;
        }
        return {matched, matched == row.length};
    }
    return {1, false};
}

} // namespace fuzz
