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
#include "runner/case/failure_report.hpp"
#include "verdict/case.hpp"
#include "verdict/checks.hpp"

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

// The settings' pieces, rounded up to whole pieces as writes_in_pieces writes them, and memory
// for all of them that the process has never touched.
struct FreshPieces {
    std::string piece{std::string(bench::setting("CAPTURE_PIECE", 64), 'x')};
    unsigned long long count =
        (bench::setting("CAPTURE_BYTES", 256ull << 20) + piece.size() - 1) / piece.size();
    std::unique_ptr<char[]> stored = std::make_unique_for_overwrite<char[]>(count * piece.size());

    FreshPieces() { published = stored.get(); }

    void check_arrived() const {
        VERDICT_ASSERT(published[count * piece.size() - 1] == 'x', "the last piece did not arrive");
    }
};

void copies_into_fresh_memory() {
    FreshPieces const fresh;
    char* next = fresh.stored.get();
    for (unsigned long long i = 0; i < fresh.count; ++i) {
        std::memcpy(next, fresh.piece.data(), fresh.piece.size());
        next += fresh.piece.size();
    }
    fresh.check_arrived();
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
    FreshPieces const fresh;
    CopyingBuffer buffer(fresh.stored.get());
    std::ostream stream(&buffer);
    auto const size = static_cast<std::streamsize>(fresh.piece.size());
    for (unsigned long long i = 0; i < fresh.count; ++i) {
        stream.write(fresh.piece.data(), size);
    }
    fresh.check_arrived();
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
