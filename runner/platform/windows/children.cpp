// Child processes on Windows: each started suspended, put in a job of its own and then let run,
// served through overlapped named pipes.

#include "runner/platform/children.hpp"

#include "runner/platform/child_registry.hpp"
#include "runner/platform/for_tests.hpp"
#include "runner/platform/system.hpp"
#include "runner/platform/windows/support.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <vector>

namespace verdict::platform {

namespace {

// The status of a process ended from here, as TerminateProcess is usually given.
constexpr UINT ended_exit_code = 1;
// How long end_all_children waits for the ended children to be gone: until then they still hold
// their files, which the process may want to remove next.
constexpr auto ending_patience = std::chrono::seconds(3);
constexpr DWORD pipe_buffer = 1 << 16;

// Our end of a child's pipe and the child's. Ours is overlapped, so that one thread can feed the
// input and drain both outputs while it watches the clock: an anonymous pipe cannot be, so this
// is a named one, under a name no one else can have taken first.
struct ChildPipe {
    Handle ours;
    Handle theirs;
};

Result<ChildPipe> make_child_pipe(bool child_reads) {
    static std::atomic<std::uint64_t> made{0};
    DWORD const direction = child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
    for (int attempt = 0;; ++attempt) {
        NativeString const name = L"\\\\.\\pipe\\verdict-" +
                                  std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(made++) + L"-" + std::to_wstring(os_random_u64());
        Handle ours(::CreateNamedPipeW(
            name.c_str(), direction | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
            pipe_buffer, pipe_buffer, 0, nullptr));
        if (!ours.valid()) {
            DWORD const code = ::GetLastError();
            // Someone has the name already: another one.
            if ((code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY) && attempt < 16) {
                continue;
            }
            return os_error(code);
        }
        // Inheritable, but inherited only by a child that lists it.
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        Handle theirs(::CreateFileW(name.c_str(),
                                    child_reads ? GENERIC_READ | FILE_WRITE_ATTRIBUTES
                                                : GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                    0, &inheritable, OPEN_EXISTING, 0, nullptr));
        if (!theirs.valid()) {
            return last_error();
        }
        return ChildPipe{std::move(ours), std::move(theirs)};
    }
}

// Our end of a child's pipe, with at most one read or write in flight.
class PipeEnd {
public:
    explicit PipeEnd(Handle handle) : handle_(std::move(handle)), io_(std::make_unique<Io>()) {
        io_->event = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        io_->overlapped.hEvent = io_->event.get();
        if (!io_->event.valid()) {
            handle_.close();
        }
    }
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;
    ~PipeEnd() { close(); }

    bool open() const noexcept { return handle_.valid(); }
    bool in_flight() const noexcept { return in_flight_; }
    HANDLE event() const noexcept { return io_->event.get(); }
    bool completed() const noexcept {
        return in_flight_ && ::WaitForSingleObject(io_->event.get(), 0) == WAIT_OBJECT_0;
    }
    DWORD error() const noexcept { return error_; }
    std::string_view received(DWORD count) const noexcept { return {io_->buffer, count}; }

    bool start_read() {
        return started(::ReadFile(handle_.get(), io_->buffer, pipe_buffer, nullptr, begin()));
    }
    // Copies the bytes first, so that nothing the system may still read from can go away.
    bool start_write(std::string_view bytes) {
        auto const size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), pipe_buffer));
        std::copy_n(bytes.data(), size, io_->buffer);
        return started(::WriteFile(handle_.get(), io_->buffer, size, nullptr, begin()));
    }
    // What the operation in flight moved, once it has completed; nothing after an error.
    std::optional<DWORD> finish() {
        in_flight_ = false;
        DWORD moved = 0;
        if (::GetOverlappedResult(handle_.get(), &io_->overlapped, &moved, FALSE)) {
            return moved;
        }
        error_ = ::GetLastError();
        return std::nullopt;
    }
    // Stops what is in flight, then closes.
    void close() noexcept {
        if (in_flight_) {
            ::CancelIoEx(handle_.get(), &io_->overlapped);
            if (::WaitForSingleObject(io_->event.get(), 2000) != WAIT_OBJECT_0) {
                // The system still holds the buffer: it is left to it.
                (void)io_.release();
            }
            in_flight_ = false;
        }
        handle_.close();
    }

private:
    struct Io {
        OVERLAPPED overlapped{};
        Handle event;
        char buffer[pipe_buffer];
    };

    OVERLAPPED* begin() {
        HANDLE const event = io_->event.get();
        io_->overlapped = OVERLAPPED{};
        io_->overlapped.hEvent = event;
        ::ResetEvent(event);
        return &io_->overlapped;
    }
    bool started(BOOL done) {
        // Done at once or later, the event tells either way.
        if (done || ::GetLastError() == ERROR_IO_PENDING) {
            in_flight_ = true;
            return true;
        }
        error_ = ::GetLastError();
        return false;
    }

    Handle handle_;
    std::unique_ptr<Io> io_;
    bool in_flight_ = false;
    DWORD error_ = ERROR_SUCCESS;
};

bool is_end_of_data(DWORD code) {
    // Every writer has gone.
    return code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED;
}

class AttributeList {
public:
    static Result<AttributeList> with_handles(HANDLE* handles, std::size_t count) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        AttributeList list;
        list.storage_.resize(size);
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.storage_.data());
        if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
            return last_error();
        }
        list.initialised_ = true;
        if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                         count * sizeof(HANDLE), nullptr, nullptr)) {
            return last_error();
        }
        return list;
    }
    AttributeList(AttributeList&& other) noexcept
        : storage_(std::move(other.storage_)),
          initialised_(std::exchange(other.initialised_, false)) {}
    AttributeList& operator=(AttributeList&&) = delete;
    ~AttributeList() {
        if (initialised_) {
            ::DeleteProcThreadAttributeList(get());
        }
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() noexcept {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    AttributeList() = default;
    std::vector<unsigned char> storage_;
    bool initialised_ = false;
};

struct StartedProcess {
    Handle process;
    Handle thread;
    DWORD id = 0;
};

// Starts the program with the standard handles given (null ones are left out), which are the
// only handles it inherits, with the channel's end when there is one.
Result<StartedProcess> start_process(const ChildCommand& command, const std::wstring& application,
                                     const std::array<HANDLE, 3>& standard, DWORD flags,
                                     HANDLE channel = nullptr) {
    std::vector<HANDLE> inherited;
    for (HANDLE const handle : {standard[0], standard[1], standard[2], channel}) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
            std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) {
            inherited.push_back(handle);
        }
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(STARTUPINFOW);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = standard[0];
    startup.StartupInfo.hStdOutput = standard[1];
    startup.StartupInfo.hStdError = standard[2];
    std::optional<AttributeList> attributes;
    if (!inherited.empty()) {
        auto made = AttributeList::with_handles(inherited.data(), inherited.size());
        if (!made) {
            return std::move(made).error();
        }
        attributes.emplace(std::move(made).value());
        startup.StartupInfo.cb = sizeof startup;
        startup.lpAttributeList = attributes->get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    std::wstring line = child_command_line(command);
    std::wstring environment = child_environment(command);

    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, !inherited.empty(),
                          CREATE_UNICODE_ENVIRONMENT | flags, environment.data(), nullptr,
                          &startup.StartupInfo, &process)) {
        return last_error();
    }
    return StartedProcess{Handle(process.hProcess), Handle(process.hThread), process.dwProcessId};
}

// A job of its own for one child. Closing its last handle ends what is in it, so that the child's
// tree goes with this process if this process dies first.
Result<Handle> make_job() {
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job.valid()) {
        return last_error();
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

// The whole tree as the job counts it, and the child itself: wine's count is always zero.
bool still_running(const child_registry::Served& child) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (::QueryInformationJobObject(reinterpret_cast<HANDLE>(child.tree),
                                    JobObjectBasicAccountingInformation, &accounting,
                                    sizeof accounting, nullptr) &&
        accounting.ActiveProcesses != 0) {
        return true;
    }
    return ::WaitForSingleObject(reinterpret_cast<HANDLE>(child.process), 0) == WAIT_TIMEOUT;
}

// While it lives, end_all_children can reach the job; what the child left running in it is
// ended when it goes.
class JobRegistration {
public:
    explicit JobRegistration(HANDLE job) : job_(job) {}
    JobRegistration(const JobRegistration&) = delete;
    JobRegistration& operator=(const JobRegistration&) = delete;
    ~JobRegistration() {
        child_registry::remove(reinterpret_cast<std::intptr_t>(job_));
        ::TerminateJobObject(job_, ended_exit_code);
    }

private:
    HANDLE job_;
};

struct ChildPipes {
    ChildPipe input;
    ChildPipe output;
    ChildPipe errors;
};

Result<ChildPipes> make_child_pipes() {
    auto input = make_child_pipe(true);
    if (!input) {
        return std::move(input).error();
    }
    auto output = make_child_pipe(false);
    if (!output) {
        return std::move(output).error();
    }
    auto errors = make_child_pipe(false);
    if (!errors) {
        return std::move(errors).error();
    }
    return ChildPipes{std::move(input).value(), std::move(output).value(),
                      std::move(errors).value()};
}

// Starts the next read; a pipe that cannot be read from any more is closed.
void read_next(PipeEnd& from, KeptStream& into) {
    if (!from.start_read()) {
        if (!is_end_of_data(from.error())) {
            into.discard();
        }
        from.close();
    }
}

// Keeps what a completed read brought, and starts the next one.
void take_read(PipeEnd& from, KeptStream& into) {
    if (auto const got = from.finish()) {
        // A zero-byte read is a zero-byte write at the other end, not the end of the data.
        into.append(from.received(*got));
        read_next(from, into);
    } else {
        if (!is_end_of_data(from.error())) {
            into.discard();
        }
        from.close();
    }
}

} // namespace

struct ServedChild::State {
    State(Handle child_job, StartedProcess started, ChildPipes& pipes, ChildChannel* channel)
        : job(std::move(child_job)), process(std::move(started.process)),
          thread(std::move(started.thread)), registration(job.get()),
          to_child(std::move(pipes.input.ours)), from_out(std::move(pipes.output.ours)),
          from_err(std::move(pipes.errors.ours)),
          from_channel(Handle(channel != nullptr ? reinterpret_cast<HANDLE>(channel->ours.release())
                                                 : nullptr)) {}

    Handle job;
    Handle process;
    Handle thread;
    JobRegistration registration;
    PipeEnd to_child;
    PipeEnd from_out;
    PipeEnd from_err;
    PipeEnd from_channel;
    std::string_view feeding;
    std::size_t fed = 0;
    bool exited = false;
};

ServedChild::ServedChild(std::unique_ptr<State> state) : state_(std::move(state)) {}
ServedChild::ServedChild(ServedChild&& other) noexcept = default;
ServedChild::~ServedChild() = default;

Result<ServedChild> ServedChild::start(const ChildCommand& command, ChildStreams& streams) {
    if (auto refused = unpassable(command)) {
        return std::move(*refused);
    }
    if (child_registry::ending()) {
        return child_registry::process_ending();
    }
    auto application = program_file(command.program);
    if (!application) {
        return std::move(application).error();
    }
    auto pipes = make_child_pipes();
    if (!pipes) {
        return std::move(pipes).error();
    }
    auto job = make_job();
    if (!job) {
        return std::move(job).error();
    }
    // Suspended until it is in its job, so that nothing it starts can be outside it.
    ChildPipes& ends = pipes.value();
    HANDLE const channel =
        command.channel ? reinterpret_cast<HANDLE>(command.channel->theirs.get()) : nullptr;
    auto started =
        start_process(command, application.value(),
                      {ends.input.theirs.get(), ends.output.theirs.get(),
                       command.err_into_out ? ends.output.theirs.get() : ends.errors.theirs.get()},
                      CREATE_SUSPENDED, channel);
    if (!started) {
        return std::move(started).error();
    }
    if (!::AssignProcessToJobObject(job.value().get(), started.value().process.get())) {
        IoError error = last_error();
        ::TerminateProcess(started.value().process.get(), ended_exit_code);
        return error;
    }
    if (!child_registry::add({reinterpret_cast<std::intptr_t>(job.value().get()),
                              reinterpret_cast<std::intptr_t>(started.value().process.get())})) {
        // The process began to end while this child started: it never runs.
        ::TerminateJobObject(job.value().get(), ended_exit_code);
        return child_registry::process_ending();
    }
    auto state = std::make_unique<State>(std::move(job).value(), std::move(started).value(), ends,
                                         command.channel.get());
    if (::ResumeThread(state->thread.get()) == static_cast<DWORD>(-1)) {
        IoError error = last_error();
        ::TerminateJobObject(state->job.get(), ended_exit_code);
        return error;
    }
    ends.input.theirs.close();
    ends.output.theirs.close();
    ends.errors.theirs.close();
    if (command.channel) {
        command.channel->theirs.close();
        read_next(state->from_channel, streams.channel);
    }

    state->feeding = command.input ? std::string_view(*command.input) : "";
    // Nothing to send: the child sees its input end at once.
    if (state->feeding.empty() || !state->to_child.start_write(state->feeding)) {
        state->to_child.close();
    }
    read_next(state->from_out, streams.out);
    if (command.err_into_out) {
        // Nothing writes to it: standard error went to the output's pipe.
        state->from_err.close();
    } else {
        read_next(state->from_err, streams.err);
    }
    return ServedChild(std::move(state));
}

bool ServedChild::busy() const noexcept {
    return state_->from_out.open() || state_->from_err.open() || state_->from_channel.open() ||
           !state_->exited;
}

bool ServedChild::exited() const noexcept {
    return state_->exited;
}

ServeTurn ServedChild::serve(ChildStreams& streams, std::optional<std::chrono::milliseconds> wait) {
    State& child = *state_;
    HANDLE waiting[5];
    DWORD count = 0;
    for (PipeEnd const* end :
         {&child.to_child, &child.from_out, &child.from_err, &child.from_channel}) {
        if (end->in_flight()) {
            waiting[count++] = end->event();
        }
    }
    if (!child.exited) {
        waiting[count++] = child.process.get();
    }
    DWORD const wait_ms =
        wait ? static_cast<DWORD>(std::min<std::int64_t>(wait->count(), INFINITE - 1)) : INFINITE;
    if (count == 0 || ::WaitForMultipleObjects(count, waiting, FALSE, wait_ms) == WAIT_FAILED) {
        return ServeTurn::Failed;
    }
    if (child.to_child.completed()) {
        auto const put = child.to_child.finish();
        child.fed += put.value_or(0);
        // A child that closed its input without reading it all was within its rights.
        if (!put || child.fed >= child.feeding.size() ||
            !child.to_child.start_write(child.feeding.substr(child.fed))) {
            child.to_child.close();
        }
    }
    if (child.from_out.completed()) {
        take_read(child.from_out, streams.out);
    }
    if (child.from_err.completed()) {
        take_read(child.from_err, streams.err);
    }
    if (child.from_channel.completed()) {
        take_read(child.from_channel, streams.channel);
    }
    if (!child.exited && ::WaitForSingleObject(child.process.get(), 0) == WAIT_OBJECT_0) {
        child.exited = true;
        // Nothing the child started outlives it, nor holds its outputs open.
        ::TerminateJobObject(child.job.get(), ended_exit_code);
    }
    return ServeTurn::Served;
}

void ServedChild::end_tree() {
    ::TerminateJobObject(state_->job.get(), ended_exit_code);
    if (!state_->exited) {
        ::TerminateProcess(state_->process.get(), ended_exit_code);
    }
}

void ServedChild::give_up_outputs() {
    state_->from_out.close();
    state_->from_err.close();
    state_->from_channel.close();
    state_->to_child.close();
    if (!state_->exited) {
        end_tree();
        ::WaitForSingleObject(state_->process.get(), INFINITE);
        state_->exited = true;
    }
}

std::uint32_t ServedChild::collect() {
    if (!state_->exited) {
        ::WaitForSingleObject(state_->process.get(), INFINITE);
    }
    DWORD code = 0;
    ::GetExitCodeProcess(state_->process.get(), &code);
    return code;
}

void end_all_children() noexcept {
    try {
        child_registry::end_all([](const std::vector<child_registry::Served>& children) {
            for (auto const& child : children) {
                ::TerminateJobObject(reinterpret_cast<HANDLE>(child.tree), ended_exit_code);
            }
            // A job's processes end after the call returns, and hold their files until then.
            auto const give_up = std::chrono::steady_clock::now() + ending_patience;
            for (auto const& child : children) {
                while (still_running(child) && std::chrono::steady_clock::now() < give_up) {
                    ::Sleep(10);
                }
            }
        });
    } catch (...) {
        // Nothing more can be done for them.
    }
}

Result<std::shared_ptr<ChildChannel>> open_child_channel() {
    auto pipe = make_child_pipe(false);
    if (!pipe) {
        return std::move(pipe).error();
    }
    auto channel = std::make_shared<ChildChannel>();
    channel->number = std::to_string(reinterpret_cast<std::uintptr_t>(pipe.value().theirs.get()));
    channel->ours = HeldHandle(reinterpret_cast<std::intptr_t>(pipe.value().ours.release()));
    channel->theirs = HeldHandle(reinterpret_cast<std::intptr_t>(pipe.value().theirs.release()));
    return channel;
}

Result<std::intptr_t> take_inherited_channel(std::string_view number) {
    std::uint64_t value = 0;
    bool const digits = !number.empty() && number.size() <= 19 &&
                        number.find_first_not_of("0123456789") == std::string_view::npos;
    for (char const digit : digits ? number : std::string_view()) {
        value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    auto* const handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
    if (!digits || handle == nullptr || ::GetFileType(handle) != FILE_TYPE_PIPE) {
        return custom_error(IoErrorKind::InvalidInput,
                            "handle " + std::string(number) + " is not a pipe to write to");
    }
    // What the child starts in turn must not hold it: the parent sees its end once the child's.
    ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    return reinterpret_cast<std::intptr_t>(handle);
}

void join_parents_tree() {
    // A job made in this process's job is inside it: ending that one ends them all.
}

Result<std::uint64_t> start_detached(const ChildCommand& command, DetachedStart how) {
    if (auto refused = unpassable(command)) {
        return std::move(*refused);
    }
    auto application = program_file(command.program);
    if (!application) {
        return std::move(application).error();
    }
    // Inheritable copies of this process's standard handles, which it may not inherit itself.
    std::array<Handle, 3> copies;
    std::array<HANDLE, 3> standard{};
    DWORD const which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (std::size_t i = 0; i < 3 && !how.quiet; ++i) {
        HANDLE const own = ::GetStdHandle(which[i]);
        HANDLE copy = nullptr;
        if (own != nullptr && own != INVALID_HANDLE_VALUE &&
            ::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                              DUPLICATE_SAME_ACCESS)) {
            copies[i] = Handle(copy);
            standard[i] = copy;
        }
    }
    auto started = start_process(command, application.value(), standard,
                                 how.own_session ? CREATE_NEW_PROCESS_GROUP : 0);
    if (!started) {
        return std::move(started).error();
    }
    return static_cast<std::uint64_t>(started.value().id);
}

std::uint64_t current_process_id() {
    return ::GetCurrentProcessId();
}

bool process_running(std::uint64_t id) {
    Handle const process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                       static_cast<DWORD>(id)));
    if (!process.valid()) {
        // One this process may not look at still exists; an unknown id does not.
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    }
    return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

} // namespace verdict::platform
