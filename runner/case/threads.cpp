#include "verdict/threads.hpp"

#include "runner/case/capture.hpp"
#include "runner/case/case_context.hpp"
#include "runner/case/failure_report.hpp"
#include "runner/case/running_cases.hpp"
#include "runner/platform/threads.hpp"

#include <exception>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace verdict {

namespace detail {

struct HelperThread {
    std::thread thread;
    std::shared_ptr<CaseContext> context; // none off a case
    std::shared_ptr<HelperFate> fate;     // none off a case
};

namespace {

// The body a helper thread runs, destroyed with it.
class HelperBody {
public:
    HelperBody(void (*run)(void*), void (*destroy)(void*), void* body) noexcept
        : run_(run), destroy_(destroy), body_(body) {}
    HelperBody(HelperBody&& other) noexcept
        : run_(other.run_), destroy_(other.destroy_), body_(std::exchange(other.body_, nullptr)) {}
    HelperBody(const HelperBody&) = delete;
    HelperBody& operator=(const HelperBody&) = delete;
    ~HelperBody() {
        if (body_ != nullptr) {
            destroy_(body_);
        }
    }

    void operator()() const { run_(body_); }

private:
    void (*run_)(void*);
    void (*destroy_)(void*);
    void* body_;
};

// What a thread started by a case takes along to belong to it: the case, where it prints, and
// where its fate is kept. Made on the starting thread; run on the new one.
struct HelperTicket {
    CaptureTarget target;
    std::shared_ptr<CaseContext> context;
    std::shared_ptr<HelperFate> fate; // none off a case: a failure then escapes the thread

    static HelperTicket for_current_case() {
        HelperTicket ticket;
        ticket.context = current_case_context();
        if (ticket.context) {
            ticket.fate = ticket.context->add_helper();
        }
        ticket.target = current_capture_target();
        if (ticket.target) {
            // Before the new thread writes there: every write takes the lock from then on.
            ticket.target->share();
        }
        return ticket;
    }

    // Runs the body as a thread of the case, keeping how it failed.
    void run(const HelperBody& body) {
        // An overflow of this thread's stack is reported as the case's crash, as on its worker.
        platform::CrashStackScope const crash_stack;
        if (fate) {
            // Failures once the body has returned, or once the case has ended, are the case's
            // late ones, the destructors of the body's thread_local objects included.
            keep_late_failures(std::shared_ptr<LateFailures>(fate, &fate->late));
        }
        CaptureScope const scope(std::move(target));
        CaseContextScope const in_case(context);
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
            report_failure(FailureReport{*failure, declared_position(context->descriptor())});
        } catch (...) {
            failure = std::any(NonTextPayload{current_exception_type_name()});
            report_failure(FailureReport{*failure, declared_position(context->descriptor())});
        }
        if (failure) {
            std::lock_guard const guard(fate->lock);
            fate->failure = std::move(failure);
        }
    }
};

} // namespace

CapturingThread start_capturing_thread(void (*run)(void*), void (*destroy)(void*), void* body) {
    HelperBody owned(run, destroy, body);
    auto helper = std::make_unique<HelperThread>();
    auto ticket = HelperTicket::for_current_case();
    helper->context = ticket.context;
    helper->fate = ticket.fate;
    helper->thread = std::thread(
        [ticket = std::move(ticket), owned = std::move(owned)]() mutable { ticket.run(owned); });
    return CapturingThread(helper.release());
}

} // namespace detail

namespace {

// What a std::thread does when it is joined or detached while it runs no thread.
[[noreturn]] void no_thread_to_end() {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument));
}

} // namespace

CapturingThread& CapturingThread::operator=(CapturingThread&& other) noexcept {
    if (this != &other) {
        if (joinable()) {
            std::terminate(); // as a std::thread assigned to while it runs
        }
        delete helper_;
        helper_ = std::exchange(other.helper_, nullptr);
    }
    return *this;
}

CapturingThread::~CapturingThread() {
    if (joinable()) {
        std::terminate(); // as a std::thread destroyed while it runs
    }
    delete helper_;
}

bool CapturingThread::joinable() const noexcept {
    return helper_ != nullptr && helper_->thread.joinable();
}

void CapturingThread::join(SourcePosition where) {
    if (helper_ == nullptr) {
        no_thread_to_end();
    }
    helper_->thread.join();
    auto const& fate = helper_->fate;
    if (!fate) {
        return;
    }
    // The thread has ended: what it reported as it ended is known now.
    helper_->context->take_helper_late_failures(*fate, fate->late.take_kept());
    std::unique_lock held(fate->lock);
    if (fate->failure && !fate->told) {
        fate->told = true;
        std::any payload = *fate->failure;
        held.unlock();
        // Reported on the helper thread already: the case fails here without a second report.
        throw AssertionFailure(std::move(payload), where);
    }
}

void CapturingThread::detach() {
    if (helper_ == nullptr) {
        no_thread_to_end();
    }
    helper_->thread.detach();
}

void CapturingThread::hand_over(void* thread, const std::type_info& type) {
    if (type != typeid(std::thread)) {
        throw std::invalid_argument("a capturing thread is handed over only to a std::thread");
    }
    if (helper_ == nullptr) {
        return;
    }
    // Its share in the fate goes: a failure on the thread then fails the case when it ends.
    *static_cast<std::thread*>(thread) = std::move(helper_->thread);
    delete helper_;
    helper_ = nullptr;
}

} // namespace verdict
