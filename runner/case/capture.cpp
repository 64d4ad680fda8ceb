#include "runner/case/capture.hpp"

#include "runner/platform/files.hpp"
#include "runner/platform/terminal.hpp"
#include "runner/util/locks.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <streambuf>

namespace verdict {

namespace {

// Set by silence_other_threads, for good; `silenced_for` is written before it.
std::atomic<bool> silenced{false};
std::thread::id silenced_for;

// A plain pointer, which a new thread gets without registering a destructor: the CaptureScope
// that set it holds the buffer.
thread_local CaptureBuffer* current_target = nullptr;
// `current_target` when the calling thread made it, and so may write it without the lock until
// another thread joins in: known once per scope rather than asked at every write.
thread_local CaptureBuffer* current_owned_target = nullptr;

// The first chunk grows as a string does up to this size; each later one is made this size at
// once, except that a chunk begun by a larger write takes it whole.
constexpr std::size_t chunk_size = std::size_t{1} << 20;

// Capture memory handed back for reuse: strings whose size is their usable room, from
// recyclable_from up to chunk_size bytes, at most kept_spares of them.
constexpr std::size_t recyclable_from = std::size_t{64} << 10;
constexpr std::size_t kept_spares = 32;

struct Spares {
    Spares() { strings.reserve(kept_spares); } // so that handing one back cannot throw
    std::mutex lock;
    std::vector<std::string> strings;
};

Spares& spares() {
    // Never destroyed: a case left running at exit may still hand memory back.
    static Spares* const made = new Spares;
    return *made;
}

// A string of at least `size` bytes whose contents are to be overwritten: a spare when one is
// large enough, else a new one. Its size is all the room it has.
std::string room_for(std::size_t size) {
    if (size >= recyclable_from && size <= chunk_size) {
        auto& kept = spares();
        std::lock_guard const guard(kept.lock);
        for (auto& spare : kept.strings) {
            if (spare.size() >= size) {
                std::string found = std::move(spare);
                spare = std::move(kept.strings.back());
                kept.strings.pop_back();
                return found;
            }
        }
    }
    return std::string(size, '\0');
}

// A stream buffer without a buffer of its own: each write is routed when it is made, so that
// threads writing at once through the same stream each reach their own target. Uncaptured writes
// go to the stream the run found in place, through its buffering: to a terminal whole lines leave
// at once; elsewhere they leave when the buffer fills, when the case ends or before the runner
// reports, and whatever goes to one stream sends what waits in the other first, so that the two
// keep the order they were written in.
class RoutingBuffer final : public std::streambuf {
public:
    void route_to(std::streambuf* original, bool line_flushed, RoutingBuffer* sibling) {
        original_.store(original);
        line_flushed_.store(line_flushed);
        sibling_ = sibling;
    }
    std::streambuf* original() const noexcept { return original_.load(); }
    // Sends on what the stream holds.
    void flush_original() {
        if (std::streambuf* original = original_.load()) {
            original->pubsync();
        }
    }

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        std::string_view const text(bytes, static_cast<std::size_t>(count));
        if (CaptureBuffer* const owned = current_owned_target) {
            if (!owned->append_in_place(text)) {
                owned->append_as_owner(text);
            }
            return count;
        }
        if (current_target) {
            current_target->append(text);
            return count;
        }
        if (silenced.load(std::memory_order_acquire) &&
            std::this_thread::get_id() != silenced_for) {
            return count;
        }
        std::streambuf* const original = original_.load();
        if (sibling_ != nullptr) {
            sibling_->flush_original();
        }
        std::streamsize const put = original->sputn(bytes, count);
        if (line_flushed_.load() && text.find('\n') != std::string_view::npos) {
            original->pubsync();
        }
        return put;
    }

    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        char const byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

    int sync() override { return current_target ? 0 : original_.load()->pubsync(); }

private:
    // Set anew by each run: the streams in place then are the ones it restores.
    std::atomic<std::streambuf*> original_{nullptr};
    std::atomic<bool> line_flushed_{true};
    RoutingBuffer* sibling_ = nullptr;
};

struct Routes {
    // Never freed: a thread a run left running may still be writing through them.
    RoutingBuffer* out = new RoutingBuffer;
    RoutingBuffer* err = new RoutingBuffer;
    RoutingBuffer* log = new RoutingBuffer;
};

Routes& routes() {
    static Routes made;
    return made;
}

// Shows the failing thread's captured bytes before the process goes.
} // namespace

CaptureBuffer::CaptureBuffer() : owner_(std::this_thread::get_id()) {}

void CaptureBuffer::append(std::string_view bytes) {
    if (std::this_thread::get_id() == owner_) {
        append_as_owner(bytes);
        return;
    }
    std::lock_guard const guard(lock_);
    append_here(bytes);
}

void CaptureBuffer::append_as_owner(std::string_view bytes) {
    // Alone, the case's own thread needs no lock: whoever reads the buffer later has waited for
    // the case to end, and a thread that joins in shares the buffer first.
    if (!shared_.load(std::memory_order_acquire)) {
        append_here(bytes);
        return;
    }
    std::lock_guard const guard(lock_);
    append_here(bytes);
}

bool CaptureBuffer::made_here() const noexcept {
    return std::this_thread::get_id() == owner_;
}

void CaptureBuffer::share() {
    std::lock_guard const guard(lock_);
    shared_.store(true, std::memory_order_release);
}

void CaptureBuffer::share_unless_owner() {
    if (std::this_thread::get_id() != owner_ && !shared_.load(std::memory_order_acquire)) {
        share();
    }
}

void CaptureBuffer::append_here(std::string_view bytes) {
    if (append_in_place(bytes)) {
        return;
    }
    settle();
    // The first chunk starts small and doubles up to chunk_size, so that a case printing a little
    // takes a little; every later one has chunk_size, or the size of the write that begins it.
    constexpr std::size_t first_capacity = 256;
    while (!bytes.empty()) {
        Chunk* const last = chunks_.empty() ? nullptr : &chunks_.back();
        if (last != nullptr && last->size < last->capacity) {
            std::size_t const part = std::min(bytes.size(), last->capacity - last->size);
            std::memcpy(last->data() + last->size, bytes.data(), part);
            last->size += part;
            bytes.remove_prefix(part);
        } else if (last != nullptr && chunks_.size() == 1 && last->capacity < chunk_size) {
            std::size_t const capacity =
                std::min(chunk_size, std::max(2 * last->capacity, last->size + bytes.size()));
            std::string larger = room_for(capacity);
            std::memcpy(larger.data(), last->first.data(), last->size);
            recycle_capture_memory(std::exchange(last->first, std::move(larger)));
            last->capacity = last->first.size();
        } else {
            if (last == nullptr) {
                std::string room = room_for(std::max(first_capacity, bytes.size()));
                std::size_t const capacity = room.size();
                chunks_.push_back({std::move(room), nullptr, 0, capacity});
            } else {
                std::size_t const capacity = std::max(chunk_size, bytes.size());
                chunks_.push_back(
                    {{}, std::make_unique_for_overwrite<char[]>(capacity), 0, capacity});
            }
        }
    }
    reopen();
}

void CaptureBuffer::settle() noexcept {
    if (!chunks_.empty()) {
        chunks_.back().size = size_of(chunks_.back());
    }
}

void CaptureBuffer::reopen() noexcept {
    if (chunks_.empty()) {
        cursor_ = limit_ = nullptr;
        return;
    }
    Chunk& last = chunks_.back();
    cursor_ = last.data() + last.size;
    limit_ = last.data() + last.capacity;
}

std::size_t CaptureBuffer::size_of(const Chunk& chunk) const noexcept {
    return &chunk == &chunks_.back() ? static_cast<std::size_t>(cursor_ - chunk.data())
                                     : chunk.size;
}

std::string CaptureBuffer::joined() const {
    std::size_t total = 0;
    for (auto const& chunk : chunks_) {
        total += size_of(chunk);
    }
    std::string bytes;
    bytes.reserve(total);
    for (auto const& chunk : chunks_) {
        bytes.append(chunk.data(), size_of(chunk));
    }
    return bytes;
}

std::string CaptureBuffer::contents() const {
    std::lock_guard const guard(lock_);
    return joined();
}

std::string CaptureBuffer::take() {
    std::lock_guard const guard(lock_);
    settle();
    if (chunks_.size() == 1) {
        // The output kept as it was written, unless that would keep much more memory than bytes.
        Chunk& only = chunks_.front();
        if (only.capacity - only.size <= only.size / 16) {
            std::string bytes = std::move(only.first);
            bytes.resize(only.size);
            chunks_.clear();
            reopen();
            return bytes;
        }
    }
    std::size_t total = 0;
    for (auto const& chunk : chunks_) {
        total += chunk.size;
    }
    std::string bytes;
    bytes.reserve(total);
    for (auto& chunk : chunks_) {
        bytes.append(chunk.data(), chunk.size);
        // Each chunk goes once copied, so the copy and the chunks are never both whole.
        recycle_capture_memory(std::move(chunk.first));
        chunk = Chunk{};
    }
    chunks_.clear();
    reopen();
    return bytes;
}

std::optional<std::string>
CaptureBuffer::contents_within(std::chrono::milliseconds patience) const {
    if (!lock_within(lock_, patience)) {
        return std::nullopt;
    }
    std::lock_guard const guard(lock_, std::adopt_lock);
    return joined();
}

CaptureTarget current_capture_target() {
    return current_target ? current_target->shared_from_this() : nullptr;
}

CaptureScope::CaptureScope(CaptureTarget target)
    : target_(std::move(target)), previous_(current_target), previous_owned_(current_owned_target) {
    if (target_) {
        // Writing from a thread of its own as well, the buffer takes its lock (capturing_thread
        // has shared it already, before the thread started).
        target_->share_unless_owner();
    }
    current_target = target_.get();
    current_owned_target = target_ && target_->made_here() ? target_.get() : nullptr;
}

CaptureScope::~CaptureScope() {
    current_target = previous_;
    current_owned_target = previous_owned_;
}

void write_captured_bytes() {
    if (current_target) {
        (void)platform::write_all(platform::StdStream::Out, current_target->contents());
        current_target = nullptr;
    }
}

CaptureRouting::CaptureRouting() {
    auto& r = routes();
    std::cout.flush();
    saved_out_ = std::cout.rdbuf();
    saved_err_ = std::cerr.rdbuf();
    saved_log_ = std::clog.rdbuf();
    bool const out_terminal = platform::is_terminal(platform::StdStream::Out);
    bool const err_terminal = platform::is_terminal(platform::StdStream::Err);
    // A run inside a run (the runner's own tests) routes to what the outer one routes to.
    auto const beneath = [](std::streambuf* current, RoutingBuffer* routing) {
        return current == routing ? routing->original() : current;
    };
    // Standard error is unbuffered whatever it is; what waits for standard output goes first.
    r.out->route_to(beneath(saved_out_, r.out), out_terminal, nullptr);
    r.err->route_to(beneath(saved_err_, r.err), err_terminal, r.out);
    r.log->route_to(beneath(saved_log_, r.log), err_terminal, r.out);
    std::cout.rdbuf(r.out);
    std::cerr.rdbuf(r.err);
    std::clog.rdbuf(r.log);
}

CaptureRouting::~CaptureRouting() {
    std::cout.flush();
    if (silenced) {
        // Cases left running write on: through the routes, which drop what they write.
        return;
    }
    std::cout.rdbuf(saved_out_);
    std::cerr.rdbuf(saved_err_);
    std::clog.rdbuf(saved_log_);
}

void recycle_capture_memory(std::string&& bytes) noexcept {
    std::string spare = std::move(bytes);
    if (spare.capacity() < recyclable_from || spare.capacity() > chunk_size) {
        return;
    }
    auto& kept = spares();
    std::lock_guard const guard(kept.lock);
    if (kept.strings.size() < kept_spares) {
        // Growing to its capacity does not move it; what it held is overwritten before use.
        spare.resize(spare.capacity());
        kept.strings.push_back(std::move(spare));
    }
}

void silence_other_threads() {
    silenced_for = std::this_thread::get_id();
    silenced.store(true);
}

void flush_standard_streams() {
    // Never waiting for standard output's lock: a case may hold it for good, and the reports go
    // straight to the descriptor all the same. What waits behind a held lock leaves after them.
    (void)platform::flush_stdout_unless_held([] {
        std::cout.flush();
        std::fflush(stdout);
    });
}

} // namespace verdict
