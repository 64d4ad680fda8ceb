#pragma once

// Per-thread capture of what cases print. While a run routes the standard streams, every write
// through std::cout, std::cerr or std::clog goes to the writing thread's capture target when it
// has one, and to the process's own stream otherwise. Bytes written straight to the system's
// file handles, C stdio, and child processes' output are not captured.

#include "failure.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace verdict {

// One case's captured bytes, shared by its worker, the threads the case starts, and the run
// loop's final copy. They are kept in chunks that never move once written, so that output of
// any size is copied once in and once out, and takes memory in proportion to it.
class CaptureBuffer : public std::enable_shared_from_this<CaptureBuffer> {
public:
    void append(std::string_view bytes);
    // A copy of everything appended so far.
    std::string contents() const;
    // Everything appended so far, leaving the buffer empty; no copy when one chunk holds it.
    std::string take();

private:
    mutable std::mutex lock_;
    std::vector<std::string> chunks_;
    std::size_t size_ = 0;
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
};

// For the length of a run: routes the standard streams through the capture targets. With
// `capture` on it also makes sure a failure that ends the process shows the failing thread's
// captured bytes on standard output first.
class CaptureRouting {
public:
    explicit CaptureRouting(bool capture);
    CaptureRouting(const CaptureRouting&) = delete;
    CaptureRouting& operator=(const CaptureRouting&) = delete;
    ~CaptureRouting();

private:
    bool capture_;
    std::shared_ptr<FailureHook> previous_hook_;
};

// Sends what was written through std::cout but not yet handed to the system on its way, so that
// a report written straight to standard output comes after it.
void flush_standard_streams();

// A thread for a case to start: it prints into the same capture target as the thread that
// starts it.
template <class Body>
std::thread capturing_thread(Body&& body) {
    return std::thread(
        [target = current_capture_target(), body = std::forward<Body>(body)]() mutable {
            CaptureScope const scope(std::move(target));
            body();
        });
}

} // namespace verdict
