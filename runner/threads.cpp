#include "verdict/threads.hpp"

#include "runner/capture.hpp"
#include "runner/case_context.hpp"
#include "runner/failure_report.hpp"
#include "runner/platform/threads.hpp"

#include <exception>

namespace verdict::detail {

struct HelperTicket::State {
    CaptureTarget target;
    std::shared_ptr<CaseContext> context;
    std::shared_ptr<HelperFate> fate; // none off a case: a failure then escapes the thread
};

HelperTicket::HelperTicket(std::unique_ptr<State> state) : state_(std::move(state)) {}
HelperTicket::HelperTicket(HelperTicket&& other) noexcept = default;
HelperTicket& HelperTicket::operator=(HelperTicket&& other) noexcept = default;
HelperTicket::~HelperTicket() = default;

HelperTicket HelperTicket::for_current_case() {
    auto state = std::make_unique<State>();
    state->context = current_case_context();
    if (state->context) {
        state->fate = state->context->add_helper();
    }
    state->target = current_capture_target();
    if (state->target) {
        // Before the new thread writes there: every write takes the lock from then on.
        state->target->share();
    }
    return HelperTicket(std::move(state));
}

const std::shared_ptr<HelperFate>& HelperTicket::fate() const noexcept {
    return state_->fate;
}

void HelperTicket::run(const std::function<void()>& body) {
    // An overflow of this thread's stack is reported as the case's crash, as on its worker.
    platform::CrashStackScope const crash_stack;
    CaptureScope const scope(std::move(state_->target));
    CaseContextScope const in_case(state_->context);
    auto const& fate = state_->fate;
    if (!fate) {
        body();
        return;
    }
    std::optional<std::any> failure;
    try {
        body();
    } catch (const AssertionFailure& failed) {
        failure = failed.payload();
    } catch (const std::exception& error) {
        failure = std::any(std::string(error.what()));
        report_failure(FailureReport{*failure, declared_position(state_->context->descriptor())});
    } catch (...) {
        failure = std::any(NonTextPayload{current_exception_type_name()});
        report_failure(FailureReport{*failure, declared_position(state_->context->descriptor())});
    }
    if (failure) {
        std::lock_guard const guard(fate->lock);
        fate->failure = std::move(failure);
    }
}

void join_helper(const std::shared_ptr<HelperFate>& fate, SourcePosition where) {
    if (!fate) {
        return;
    }
    std::unique_lock held(fate->lock);
    if (fate->failure && !fate->told) {
        fate->told = true;
        std::any payload = *fate->failure;
        held.unlock();
        // Reported on the helper thread already: the case fails here without a second report.
        throw AssertionFailure(std::move(payload), where);
    }
}

} // namespace verdict::detail
