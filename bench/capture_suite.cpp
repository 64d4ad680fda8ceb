// Cases for measuring capture and printing.
// - writes_in_pieces: CAPTURE_BYTES bytes (default 256 MiB) through std::cout in pieces of
//   CAPTURE_PIECE bytes (default 64); run captured, it measures the capture path.
// - copies_into_fresh_memory: the same pieces copied one after the other into one allocation the
//   process has never touched: the floor for storing that much output, one pass over fresh
//   memory in copies of that size, with no stream and no lock.
// - writes_through_a_bare_stream: the same writes through a std::ostream of its own whose buffer
//   only copies them into memory reserved once: the floor for any capture through a stream.
// - prints_lines: the short lines of bench/short_lines.hpp through std::cout; run with
//   --no-capture, it measures printing that the runner does not capture.
#include "bench/short_lines.hpp"
#include "bench/work.hpp"
#include "runner/case.hpp"
#include "runner/failure.hpp"

#include <cstring>
#include <iostream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

void writes_in_pieces() {
    auto const total = bench::setting("CAPTURE_BYTES", 256ull << 20);
    std::string const piece(bench::setting("CAPTURE_PIECE", 64), 'x');
    auto const size = static_cast<std::streamsize>(piece.size());
    for (unsigned long long written = 0; written < total; written += piece.size()) {
        std::cout.write(piece.data(), size);
    }
}

// Where the copies' memory is published, so that the compiler must make them.
char* volatile published = nullptr;

void copies_into_fresh_memory() {
    auto const total = bench::setting("CAPTURE_BYTES", 256ull << 20);
    std::string const piece(bench::setting("CAPTURE_PIECE", 64), 'x');
    // Rounded up to whole pieces, as writes_in_pieces writes them.
    auto const pieces = (total + piece.size() - 1) / piece.size();
    auto const stored = std::make_unique_for_overwrite<char[]>(pieces * piece.size());
    published = stored.get();
    char* next = stored.get();
    for (unsigned long long i = 0; i < pieces; ++i) {
        std::memcpy(next, piece.data(), piece.size());
        next += piece.size();
    }
    VERDICT_ASSERT(published[pieces * piece.size() - 1] == 'x', "the last piece did not arrive");
}

// A stream buffer that only copies each write into memory reserved once.
class CopyingBuffer final : public std::streambuf {
public:
    explicit CopyingBuffer(char* into) : next_(into) {}

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        std::memcpy(next_, bytes, static_cast<std::size_t>(count));
        next_ += count;
        return count;
    }

private:
    char* next_;
};

void writes_through_a_bare_stream() {
    auto const total = bench::setting("CAPTURE_BYTES", 256ull << 20);
    std::string const piece(bench::setting("CAPTURE_PIECE", 64), 'x');
    auto const pieces = (total + piece.size() - 1) / piece.size();
    auto const stored = std::make_unique_for_overwrite<char[]>(pieces * piece.size());
    published = stored.get();
    CopyingBuffer buffer(stored.get());
    std::ostream stream(&buffer);
    auto const size = static_cast<std::streamsize>(piece.size());
    for (unsigned long long i = 0; i < pieces; ++i) {
        stream.write(piece.data(), size);
    }
    VERDICT_ASSERT(published[pieces * piece.size() - 1] == 'x', "the last piece did not arrive");
}

void prints_lines() {
    bench::print_short_lines(bench::print_lines_setting());
}

} // namespace

std::vector<verdict::Case> verdict::suite_cases() {
    return {
        verdict::test("copies_into_fresh_memory", copies_into_fresh_memory),
        verdict::test("prints_lines", prints_lines),
        verdict::test("writes_in_pieces", writes_in_pieces),
        verdict::test("writes_through_a_bare_stream", writes_through_a_bare_stream),
    };
}
