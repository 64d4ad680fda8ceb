#include "runner/case/running_cases.hpp"

#include "runner/platform/threads.hpp"
#include "runner/util/locks.hpp"

#include <mutex>
#include <new>

namespace verdict {

namespace {

// Never destroyed: the process may end while cases still enter and leave.
struct Running {
    std::mutex lock;
    bool in_run = false;
    std::thread::id run_thread;
    std::uint64_t unclaimed = 0;
    std::vector<std::shared_ptr<CaseContext>> cases; // each knows its place, for leaving at once
};

Running& running() {
    static auto* const made = new Running;
    return *made;
}

// Kept until the thread has ended, after the case's own thread_local objects, whose destructors
// may report; a thread that keeps none has none.
using KeptLate = std::shared_ptr<LateFailures>;

void release_late(void* kept) {
    delete static_cast<KeptLate*>(kept);
}

LateFailures* late_failures() {
    auto const* const kept = static_cast<KeptLate*>(platform::kept_until_thread_end());
    return kept != nullptr ? kept->get() : nullptr;
}

} // namespace

RunningCasesScope::RunningCasesScope() {
    auto& all = running();
    std::lock_guard const guard(all.lock);
    all.in_run = true;
    all.run_thread = std::this_thread::get_id();
    all.unclaimed = 0;
}

RunningCasesScope::~RunningCasesScope() {
    auto& all = running();
    std::lock_guard const guard(all.lock);
    all.in_run = false;
}

std::uint64_t RunningCasesScope::unclaimed() const {
    auto& all = running();
    std::lock_guard const guard(all.lock);
    return all.unclaimed;
}

EnteredCase::EnteredCase(std::shared_ptr<CaseContext> context) : context_(std::move(context)) {
    auto& all = running();
    std::lock_guard const guard(all.lock);
    context_->running_place = all.cases.size();
    all.cases.push_back(context_);
}

EnteredCase::~EnteredCase() {
    leave();
}

void EnteredCase::leave() noexcept {
    if (!context_) {
        return;
    }
    auto& all = running();
    std::lock_guard const guard(all.lock);
    std::size_t const place = context_->running_place;
    if (place + 1 != all.cases.size()) {
        all.cases[place] = std::move(all.cases.back());
        all.cases[place]->running_place = place;
    }
    all.cases.pop_back();
    context_.reset();
}

void keep_late_failures(std::shared_ptr<LateFailures> late) {
    // Short of memory, the thread keeps none: what it reports late then goes as from a thread of
    // no case, rather than the thread failing to start its case.
    auto* const kept = late ? new (std::nothrow) KeptLate(std::move(late)) : nullptr;
    platform::keep_until_thread_end(kept, release_late);
}

bool give_report_to_running_cases(const std::string& report, const std::any& payload) {
    if (auto* const late = late_failures()) {
        return late->take(report, payload);
    }
    auto& all = running();
    std::lock_guard const guard(all.lock);
    if (!all.in_run || std::this_thread::get_id() == all.run_thread) {
        return false;
    }
    if (all.cases.empty()) {
        ++all.unclaimed;
        return false;
    }
    bool const sole = all.cases.size() == 1;
    bool shown = true;
    for (auto const& context : all.cases) {
        context->take_foreign_report(report, sole);
        shown = shown && context->capture() != nullptr;
    }
    return shown;
}

std::optional<std::vector<std::shared_ptr<CaseContext>>>
running_cases_within(std::chrono::milliseconds patience) {
    auto& all = running();
    if (!lock_within(all.lock, patience)) {
        return std::nullopt;
    }
    std::lock_guard const guard(all.lock, std::adopt_lock);
    return all.cases;
}

} // namespace verdict
