#pragma once

// Per-thread capture of what cases print. While a run routes the standard streams, every write
// through std::cout, std::cerr or std::clog goes to the writing thread's capture target when it
// has one, and to the process's own stream otherwise. Bytes written straight to the system's
// file handles, C stdio, and child processes' output are not captured.

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace verdict {

// One case's captured bytes, shared by its worker, the threads the case starts, and the run
// loop's final copy. They are kept in chunks that never move once written, so that output of
// any size is copied once in and at most once out, and takes memory in proportion to it.
class CaptureBuffer : public std::enable_shared_from_this<CaptureBuffer> {
public:
    // The thread that makes it writes without taking the lock until another thread joins in.
    CaptureBuffer();
    void append(std::string_view bytes);
    // For the thread that made it, which need not ask which thread it is.
    void append_as_owner(std::string_view bytes);
    // The owner's usual write, made here: false, with nothing written, unless another thread
    // has not joined in and the last chunk has room.
    bool append_in_place(std::string_view bytes) noexcept {
        if (shared_.load(std::memory_order_acquire) ||
            static_cast<std::size_t>(limit_ - cursor_) <= bytes.size()) {
            return false;
        }
        std::memcpy(cursor_, bytes.data(), bytes.size());
        cursor_ += bytes.size();
        return true;
    }
    bool made_here() const noexcept;
    // Before another thread writes here (capturing_thread calls it on the thread that starts
    // the other): every write takes the lock from then on.
    void share();
    void share_unless_owner();
    // A copy of everything appended so far.
    std::string contents() const;
    // Everything appended so far, leaving the buffer empty: the first chunk itself when it holds
    // it all, else a copy for which each chunk is freed once copied.
    std::string take();
    // A copy, or nothing when the buffer stays locked that long: for the end of a process in
    // which a thread may have stopped while holding it.
    std::optional<std::string> contents_within(std::chrono::milliseconds patience) const;

private:
    struct Chunk {
        // The first chunk is a string, handed over whole when the output fits in it; the others
        // are raw memory, which a write fills without clearing it first.
        std::string first;
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
        std::size_t capacity = 0;
        char* data() noexcept { return bytes ? bytes.get() : first.data(); }
        const char* data() const noexcept { return bytes ? bytes.get() : first.data(); }
    };

    void append_here(std::string_view bytes);
    // The last chunk's size from the write position, and the write position from the last chunk.
    void settle() noexcept;
    void reopen() noexcept;
    std::size_t size_of(const Chunk& chunk) const noexcept;
    std::string joined() const;

    mutable std::mutex lock_;
    std::vector<Chunk> chunks_; // the last one's `size` is settled only when it is not written
    // The room left in the last chunk, where the next write goes.
    char* cursor_ = nullptr;
    char* limit_ = nullptr;
    std::thread::id owner_;
    std::atomic<bool> shared_{false};
};

using CaptureTarget = std::shared_ptr<CaptureBuffer>;

// The calling thread's target, or null.
CaptureTarget current_capture_target();

// Makes `target` the calling thread's target for the scope's life, then puts back the one before.
class CaptureScope {
public:
    explicit CaptureScope(CaptureTarget target);
    CaptureScope(const CaptureScope&) = delete;
    CaptureScope& operator=(const CaptureScope&) = delete;
    ~CaptureScope();

private:
    CaptureTarget target_; // keeps the buffer alive while the thread writes to it
    CaptureBuffer* previous_;
    CaptureBuffer* previous_owned_;
};

// For the length of a run: routes the standard streams through the capture targets.
class CaptureRouting {
public:
    CaptureRouting();
    CaptureRouting(const CaptureRouting&) = delete;
    CaptureRouting& operator=(const CaptureRouting&) = delete;
    ~CaptureRouting();

private:
    std::streambuf* saved_out_;
    std::streambuf* saved_err_;
    std::streambuf* saved_log_;
};

// Memory a large output no longer needs (one set aside in a scratch file, or dropped), handed
// back for the next captures: bringing fresh memory into the process costs more than the copy
// into it. A few are kept; the others are freed.
void recycle_capture_memory(std::string&& bytes) noexcept;

// Writes what the calling thread's capture target holds to standard output, and captures the
// thread no more: for a failure about to end the process, whose report follows.
void write_captured_bytes();

// Sends what was written through std::cout but not yet handed to the system on its way, so that
// a report written straight to standard output comes after it; unless a thread holds standard
// output's lock (C stdio's, which std::cout writes through), which this never waits for.
void flush_standard_streams();

// From now on what threads other than the calling one write uncaptured through the standard
// streams is dropped, and the streams stay routed when the run ends: for cases an early stop
// leaves running, which must not print into the finished report.
void silence_other_threads();

} // namespace verdict
