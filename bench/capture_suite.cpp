// Cases that write CAPTURE_BYTES bytes (default 256 MiB) in pieces of CAPTURE_PIECE bytes
// (default 64). `writes_in_pieces` writes through std::cout: run captured it measures the capture
// path, run with --nocapture into /dev/null the same writes uncaptured. `fills_fresh_memory`
// appends them to one string reserved at once: what storing that much output costs at the least,
// one pass over memory the process has never touched.
#include "runner/case.hpp"
#include "runner/failure.hpp"
#include "runner/platform/platform.hpp"

#include <iostream>
#include <string>
#include <vector>

namespace {

unsigned long long setting(std::string_view name, unsigned long long fallback) {
    auto const value = verdict::platform::env_text(name);
    return value.is_set() ? std::stoull(value.value) : fallback;
}

void writes_in_pieces() {
    auto const total = setting("CAPTURE_BYTES", 256ull << 20);
    std::string const piece(setting("CAPTURE_PIECE", 64), 'x');
    auto const size = static_cast<std::streamsize>(piece.size());
    for (unsigned long long written = 0; written < total; written += piece.size()) {
        std::cout.write(piece.data(), size);
    }
}

void fills_fresh_memory() {
    auto const total = setting("CAPTURE_BYTES", 256ull << 20);
    std::string const piece(setting("CAPTURE_PIECE", 64), 'x');
    std::string stored;
    stored.reserve(total);
    while (stored.size() < total) {
        stored.append(piece);
    }
    VERDICT_ASSERT(stored.size() >= total, "the pieces did not all arrive");
}

} // namespace

std::vector<verdict::Case> verdict::suite_cases() {
    return {
        verdict::test("fills_fresh_memory", fills_fresh_memory),
        verdict::test("writes_in_pieces", writes_in_pieces),
    };
}
