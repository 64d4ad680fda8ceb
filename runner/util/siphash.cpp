/*
 * Hashes a message by mixing it into four 64-bit words seeded from the key. Each full eight-byte
 * word is absorbed in order, then a last word holding the leftover bytes and the length, and the
 * finalization rounds follow before the words are folded into one.
 */
#include "runner/util/siphash.hpp"

namespace verdict {

namespace {

// `by` must stay within 1 to 63, as a shift by 64 is undefined.
constexpr std::uint64_t rotate(std::uint64_t value, int by) {
    return (value << by) | (value >> (64 - by));
}

struct State {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = rotate(v1, 13);
        v1 ^= v0;
        v0 = rotate(v0, 32);
        v2 += v3;
        v3 = rotate(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotate(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotate(v1, 17);
        v1 ^= v2;
        v2 = rotate(v2, 32);
    }

    void absorb(std::uint64_t word, int rounds) {
        v3 ^= word;
        for (int i = 0; i < rounds; ++i) {
            round();
        }
        v0 ^= word;
    }
};

// Takes at most eight bytes. Built by shifts, the word is the same on any host byte order; the
// unsigned char cast stops sign extension from spilling into higher bytes.
std::uint64_t little_endian_word(std::string_view bytes) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return word;
}

} // namespace

std::uint64_t siphash(std::string_view message, std::uint64_t key0, std::uint64_t key1,
                      int compression, int finalization) {
    State state{key0 ^ 0x736f6d6570736575ULL, key1 ^ 0x646f72616e646f6dULL,
                key0 ^ 0x6c7967656e657261ULL, key1 ^ 0x7465646279746573ULL};
    std::size_t const whole = message.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8) {
        state.absorb(little_endian_word(message.substr(at, 8)), compression);
    }
    // At most seven bytes remain, so the top byte is free for the length modulo 256. For 13 bytes,
    // five fill bits 0 to 39 and 13 goes in bits 56 to 63. An empty message still absorbs this
    // word.
    std::uint64_t const last = little_endian_word(message.substr(whole)) |
                               (static_cast<std::uint64_t>(message.size() & 0xFF) << 56);
    state.absorb(last, compression);
    state.v2 ^= 0xFF;
    for (int i = 0; i < finalization; ++i) {
        state.round();
    }
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

} // namespace verdict
