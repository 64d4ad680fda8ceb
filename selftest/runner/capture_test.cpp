// A case's capture buffer, driven directly.
#include "runner/case/capture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// Bytes that differ from write to write, so that a lost, doubled or misplaced piece shows.
std::string piece(std::size_t size, std::size_t seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + (seed * 7 + i) % 26);
    }
    return bytes;
}

TEST(CaptureBuffer, KeepsEveryByteInOrderAcrossChunksAndThreads) {
    verdict::CaptureBuffer buffer;
    std::string expected;
    std::size_t seed = 0;
    auto const write = [&](std::size_t size) {
        std::string const bytes = piece(size, ++seed);
        buffer.append_as_owner(bytes);
        expected += bytes;
    };
    // The first chunk growing, a write that fills it past a megabyte, one larger than a chunk,
    // and many small ones across the next chunk's end.
    for (std::size_t size : {1u, 255u, 256u, 3000u, 1048000u, 4096u, 3u << 20}) {
        write(size);
    }
    for (int i = 0; i < 100000; ++i) {
        write(12);
    }
    buffer.share();
    std::thread other([&] {
        std::string const bytes = piece(70000, ++seed);
        buffer.append(bytes);
        expected += bytes;
    });
    other.join();
    write(5);
    EXPECT_TRUE(buffer.contents() == expected) << "the copy differs";
    EXPECT_TRUE(buffer.take() == expected) << "what was taken differs";
    EXPECT_EQ(buffer.contents(), "");
    write(7);
    EXPECT_EQ(buffer.take(), expected.substr(expected.size() - 7));
}

TEST(CaptureBuffer, MemoryHandedBackIsUsedAgainWithoutWhatItHeld) {
    for (int i = 0; i < 4; ++i) {
        verdict::recycle_capture_memory(std::string(1 << 20, 'z'));
    }
    // A first chunk grown into a spare, one begun in a spare by a large write, and a case that
    // prints less than its spare holds.
    verdict::CaptureBuffer grown;
    std::string const head = piece(100, 1);
    std::string const tail = piece(70000, 2);
    grown.append_as_owner(head);
    grown.append_as_owner(tail);
    EXPECT_EQ(grown.take(), head + tail);

    verdict::CaptureBuffer large;
    std::string const bytes = piece(200000, 3);
    large.append_as_owner(bytes);
    std::string taken = large.take();
    EXPECT_EQ(taken, bytes);
    verdict::recycle_capture_memory(std::move(taken));

    verdict::CaptureBuffer again;
    std::string const shorter = piece(65536, 4);
    again.append_as_owner(shorter);
    EXPECT_EQ(again.take(), shorter);
}

} // namespace
