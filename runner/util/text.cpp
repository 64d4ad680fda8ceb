/*
 * Validates, repairs and quotes UTF-8 text. Decoding and validation share one loop shape:
 * ascii_run_end skips plain bytes quickly, then sequence_length judges the sequence at the
 * stopping point. quoted_form decodes first, so its escaping loop can rely on well-formed input.
 */
#include "runner/util/text.hpp"

#include <cstdint>
#include <cstring>

namespace verdict {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Where the run of ASCII bytes starting at `at` ends, found eight bytes at a time: what cases
// print is mostly ASCII, which needs no decoding.
std::size_t ascii_run_end(std::string_view bytes, std::size_t at) {
    // A byte is ASCII exactly when its top bit is clear, so one mask tests eight bytes together.
    constexpr std::uint64_t high_bits = 0x8080808080808080u;
    // Four words a step, which the compiler turns into vector loads: most output is ASCII.
    while (bytes.size() - at >= 32) {
        std::uint64_t words[4];
        // memcpy because the text may start at an address not aligned for a 64-bit word.
        std::memcpy(words, bytes.data() + at, sizeof words);
        if (((words[0] | words[1] | words[2] | words[3]) & high_bits) != 0) {
            break;
        }
        at += 32;
    }
    while (bytes.size() - at >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        if ((word & high_bits) != 0) {
            break;
        }
        at += 8;
    }
    // May stop short of the first non-ASCII byte: a block containing one is not searched, nor is a
    // tail under eight bytes. Callers must therefore accept an ASCII byte here, which
    // sequence_length does by returning 1.
    return at;
}

// Length of the well-formed sequence at `at`, or 0 when it is ill-formed; `consumed` is then the
// length of the maximal subpart (at least 1), which becomes one replacement character.
std::size_t sequence_length(std::string_view bytes, std::size_t at, std::size_t& consumed) {
    auto const byte = [&](std::size_t i) {
        return static_cast<std::uint8_t>(bytes[i]);
    };
    std::uint8_t const lead = byte(at);
    consumed = 1;
    if (lead < 0x80) {
        return 1;
    }
    // The bounds for the second byte depend on the lead. They shut out overlong forms (after E0
    // and F0), surrogates (after ED) and values above U+10FFFF (after F4). Leads C0, C1 and F5
    // upwards can start nothing valid.
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size()) {
            return 0;
        }
        std::uint8_t const next = byte(at + i);
        if (next < low || next > high) {
            return 0;
        }
        // Only the second byte has narrowed bounds; later ones take the full continuation range.
        low = 0x80;
        high = 0xBF;
        // Counts the bytes accepted so far. For E2 82 41 it ends at 2, so E2 82 becomes one
        // replacement and 41 is read afresh as "A".
        consumed = i + 1;
    }
    return length;
}

} // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t run_start = 0;
    std::size_t at = 0;
    // Well-formed stretches are not copied as they are passed; run_start marks where the pending
    // one begins, and it is appended whole at the next bad byte or at the end.
    while ((at = ascii_run_end(bytes, at)) < bytes.size()) {
        std::size_t consumed = 0;
        std::size_t const length = sequence_length(bytes, at, consumed);
        if (length != 0) {
            at += length;
            continue;
        }
        text.append(bytes.substr(run_start, at - run_start));
        text.append(replacement);
        at += consumed;
        run_start = at;
    }
    text.append(bytes.substr(run_start));
    return text;
}

std::string lossy_utf8_owned(std::string&& bytes) {
    if (is_valid_utf8(bytes)) {
        return std::move(bytes);
    }
    std::string decoded = lossy_utf8(std::string_view(bytes));
    // Swapping with an empty string releases the caller's buffer now, where clear() could keep its
    // capacity.
    std::string().swap(bytes);
    return decoded;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t at = 0;
    while ((at = ascii_run_end(bytes, at)) < bytes.size()) {
        std::size_t consumed = 0;
        std::size_t const length = sequence_length(bytes, at, consumed);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string quoted_form(std::string_view text) {
    std::string const valid = lossy_utf8(text);
    std::string out = "\"";
    static constexpr char hex[] = "0123456789abcdef";
    auto const escape_code = [&](unsigned code) {
        out += "\\u{";
        bool started = false;
        for (int shift = 28; shift >= 0; shift -= 4) {
            unsigned const digit = (code >> shift) & 0xFu;
            if (digit != 0 || started || shift == 0) {
                out += hex[digit];
                started = true;
            }
        }
        out += '}';
    };
    for (std::size_t i = 0; i < valid.size(); ++i) {
        auto const c = static_cast<unsigned char>(valid[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                escape_code(c);
            } else if (c == 0xC2 && i + 1 < valid.size() &&
                       static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
                // U+0080 to U+009F, the second block of control characters.
                escape_code(static_cast<unsigned char>(valid[i + 1]));
                ++i;
            } else {
                // Longer sequences pass through byte by byte and stay intact, since none of their
                // bytes match an ASCII case above.
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

} // namespace verdict
