#pragma once

// SipHash, the hash of the shuffled order.

#include <cstdint>
#include <string_view>

namespace verdict {

// SipHash with `compression` rounds per message word and `finalization` rounds at the end, as
// published by its authors; 64-bit output.
std::uint64_t siphash(std::string_view message, std::uint64_t key0, std::uint64_t key1,
                      int compression, int finalization);

// SipHash-1-3 with a key of 128 zero bits: the hash the shuffled order is built from.
inline std::uint64_t siphash13(std::string_view message) {
    return siphash(message, 0, 0, 1, 3);
}

} // namespace verdict
