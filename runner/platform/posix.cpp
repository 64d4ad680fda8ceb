// The platform layer on POSIX systems (Linux).

#include "runner/platform/platform.hpp"

#include "runner/platform/faults.hpp"

#include "runner/text.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace verdict::platform {

namespace {

IoErrorKind kind_of(int code) {
    switch (code) {
    case ENOENT:
        return IoErrorKind::NotFound;
    case EACCES:
    case EPERM:
        return IoErrorKind::PermissionDenied;
    case EEXIST:
        return IoErrorKind::AlreadyExists;
    case EADDRINUSE:
        return IoErrorKind::AddrInUse;
    case EAGAIN:
        return IoErrorKind::WouldBlock;
    case EPIPE:
        return IoErrorKind::BrokenPipe;
    case EINVAL:
    case ENAMETOOLONG:
        return IoErrorKind::InvalidInput;
    case EINTR:
        return IoErrorKind::Interrupted;
    case ENOTDIR:
        return IoErrorKind::NotADirectory;
    case EISDIR:
        return IoErrorKind::IsADirectory;
    case ENOTEMPTY:
        return IoErrorKind::DirectoryNotEmpty;
    case EROFS:
        return IoErrorKind::ReadOnlyFilesystem;
    case ENOSPC:
    case EDQUOT:
        return IoErrorKind::StorageFull;
    case EFBIG:
        return IoErrorKind::FileTooLarge;
    case ENOMEM:
        return IoErrorKind::OutOfMemory;
    case ENOSYS:
    case ENOTSUP:
        return IoErrorKind::Unsupported;
    default:
        return IoErrorKind::Other;
    }
}

IoError os_error(int code) {
    return IoError{kind_of(code), code, std::system_category().message(code), {}};
}

IoError last_error() {
    return os_error(errno);
}

// Writes every byte, however many calls the system takes for it.
Result<void> write_fully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t const put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { close(); }
    int get() const noexcept { return fd_; }
    void close() noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    // Close-on-exec, so that a child started by another thread never holds our ends open.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return last_error();
    }
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

std::vector<std::string> child_environment(const ChildCommand& command) {
    auto const overridden = [&](std::string_view entry) {
        std::string_view const name = entry.substr(0, entry.find('='));
        for (auto const& [key, value] : command.environment) {
            if (key == name) {
                return true;
            }
        }
        return false;
    };
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!overridden(*entry)) {
            entries.emplace_back(*entry);
        }
    }
    for (std::size_t i = 0; i < command.environment.size(); ++i) {
        auto const& [key, value] = command.environment[i];
        bool superseded = false;
        for (std::size_t later = i + 1; later < command.environment.size(); ++later) {
            superseded = superseded || command.environment[later].first == key;
        }
        if (!superseded) {
            entries.push_back(key + "=" + value);
        }
    }
    return entries;
}

std::uint32_t exit_code_of(int status) {
    if (WIFEXITED(status)) {
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    }
    return 255u;
}

} // namespace

const std::string_view executable_suffix = "";

NativeString native_from_utf8(std::string_view text) {
    return NativeString(text);
}
std::string utf8_from_native(const NativeString& text) {
    return lossy_utf8(text);
}
bool native_is_text(const NativeString& text) {
    return is_valid_utf8(text);
}

void prepare_process() {
    // Writing to a closed standard output must be an error the runner reports, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
}

std::vector<NativeString> command_line(int argc, char** argv) {
    std::vector<NativeString> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return arguments;
}

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return lossy_utf8(name);
}

unsigned available_processors() {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    }
    long const online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 0;
}

namespace {

// The program's own functions, read from the symbol table in its file: a program linked
// statically has no dynamic symbols for backtrace_symbols to name its frames with.
class OwnFunctions {
public:
    static const OwnFunctions& get() {
        static OwnFunctions const read;
        return read;
    }

    // "file(symbol+0xoffset)" for an address inside one of them, or nothing.
    std::optional<std::string> name(std::uintptr_t address) const {
        address -= bias_;
        auto const after = std::upper_bound(functions_.begin(), functions_.end(), address,
                                            [](std::uintptr_t wanted, const Function& function) {
                                                return wanted < function.start;
                                            });
        if (after == functions_.begin()) {
            return std::nullopt;
        }
        Function const& function = *std::prev(after);
        if (address >= function.start + std::max<std::uintptr_t>(function.size, 1)) {
            return std::nullopt;
        }
        char offset[32];
        std::snprintf(offset, sizeof offset, "+0x%llx",
                      static_cast<unsigned long long>(address - function.start));
        return file_ + "(" + function.name + offset + ")";
    }

private:
    struct Function {
        std::uintptr_t start;
        std::uintptr_t size;
        std::string name;
    };

    OwnFunctions() {
        char path[PATH_MAX];
        ssize_t const length = ::readlink("/proc/self/exe", path, sizeof path - 1);
        if (length <= 0) {
            return;
        }
        file_.assign(path, static_cast<std::size_t>(length));
        int const fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        std::string image;
        char block[1 << 16];
        for (;;) {
            ssize_t const got = ::read(fd, block, sizeof block);
            if (got > 0) {
                image.append(block, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                break;
            }
        }
        ::close(fd);
        read_symbols(image);
        // The distance the program was loaded at from its link addresses (none unless it is
        // position-independent): the first object the loader lists is the program itself.
        ::dl_iterate_phdr(
            [](dl_phdr_info* info, std::size_t, void* bias) {
                *static_cast<std::uintptr_t*>(bias) = info->dlpi_addr;
                return 1;
            },
            &bias_);
    }

    void read_symbols(const std::string& image) {
        auto const fits = [&](std::uint64_t offset, std::uint64_t size) {
            return offset <= image.size() && size <= image.size() - offset;
        };
        Elf64_Ehdr header;
        if (!fits(0, sizeof header)) {
            return;
        }
        std::memcpy(&header, image.data(), sizeof header);
        if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
            header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
            !fits(header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr))) {
            return;
        }
        auto const section = [&](std::size_t index) {
            Elf64_Shdr read;
            std::memcpy(&read, image.data() + header.e_shoff + index * sizeof read, sizeof read);
            return read;
        };
        for (std::size_t i = 0; i < header.e_shnum; ++i) {
            Elf64_Shdr const table = section(i);
            if (table.sh_type != SHT_SYMTAB || table.sh_link >= header.e_shnum ||
                !fits(table.sh_offset, table.sh_size)) {
                continue;
            }
            Elf64_Shdr const names = section(table.sh_link);
            if (!fits(names.sh_offset, names.sh_size)) {
                continue;
            }
            for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= table.sh_size;
                 at += sizeof(Elf64_Sym)) {
                Elf64_Sym symbol;
                std::memcpy(&symbol, image.data() + table.sh_offset + at, sizeof symbol);
                if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0 ||
                    symbol.st_name >= names.sh_size) {
                    continue;
                }
                char const* const name = image.data() + names.sh_offset + symbol.st_name;
                functions_.push_back(
                    {symbol.st_value, symbol.st_size,
                     std::string(name, ::strnlen(name, names.sh_size - symbol.st_name))});
            }
        }
        std::sort(functions_.begin(), functions_.end(),
                  [](const Function& a, const Function& b) { return a.start < b.start; });
    }

    std::string file_;
    std::vector<Function> functions_; // by address
    std::uintptr_t bias_ = 0;
};

} // namespace

std::string backtrace_text() {
    void* frames[128];
    int const count = ::backtrace(frames, 128);
    std::unique_ptr<char*, void (*)(void*)> const names(::backtrace_symbols(frames, count),
                                                        std::free);
    if (!names) {
        return {};
    }
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "  ";
        text += std::to_string(i);
        text += ": ";
        std::string_view const named = names.get()[i];
        if (named.starts_with('[')) {
            // No dynamic symbol: the program's own table may have it.
            auto const address = reinterpret_cast<std::uintptr_t>(frames[i]);
            if (auto const own = OwnFunctions::get().name(address)) {
                text += *own;
                text += ' ';
            }
        }
        text += named;
        text += '\n';
    }
    return text;
}

Result<void> write_all(StdStream stream, std::string_view bytes) {
    if (stream == StdStream::Out) {
        if (auto fault = faults::check(faults::Point::StdoutWrite)) {
            return *fault;
        }
    }
    int const fd = stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO;
    return write_fully(fd, bytes);
}

bool is_terminal(StdStream stream) {
    return ::isatty(stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return last_error();
    }
    return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) {
            ::close(static_cast<int>(handle_));
        }
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

Result<void> OutputFile::write(std::string_view bytes) {
    if (auto fault = faults::check(faults::Point::FileWrite)) {
        return *fault;
    }
    return write_fully(static_cast<int>(handle_), bytes);
}

std::optional<NativeString> env_native(std::string_view name) {
    std::string const key(name);
    char const* value = std::getenv(key.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return NativeString(value);
}

EnvText env_text(std::string_view name) {
    auto const value = env_native(name);
    if (!value) {
        return {};
    }
    if (!is_valid_utf8(*value)) {
        return {EnvText::State::NotText, {}};
    }
    return {EnvText::State::Text, *value};
}

std::vector<std::string> env_names() {
    std::vector<std::string> names;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view const text(*entry);
        names.push_back(lossy_utf8(text.substr(0, text.find('='))));
    }
    return names;
}

void set_env_var(std::string_view name, const NativeString& value) {
    ::setenv(std::string(name).c_str(), value.c_str(), 1);
}

void unset_env_var(std::string_view name) {
    ::unsetenv(std::string(name).c_str());
}

std::filesystem::path temp_directory() {
    auto const configured = env_native("TMPDIR");
    std::filesystem::path base = configured && !configured->empty() ? *configured : "/tmp";
    if (base.is_relative()) {
        std::error_code ignored;
        base = std::filesystem::current_path(ignored) / base;
    }
    return base;
}

Result<void> create_directory(const std::filesystem::path& path, bool owner_only) {
    if (::mkdir(path.c_str(), owner_only ? 0700 : 0777) != 0) {
        return last_error();
    }
    return {};
}

Result<void> ensure_directories(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        return os_error(error.value());
    }
    return {};
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
    Fd const file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        return last_error();
    }
    return write_fully(file.get(), bytes);
}

namespace {

std::string quoted_path(const std::filesystem::path& path) {
    std::string text = "\"";
    for (char const c : lossy_utf8(path.native())) {
        if (c == '"' || c == '\\') {
            text += '\\';
        }
        text += c;
    }
    return text + "\"";
}

// The directory's components, each a plain name: no root, no "." or "..".
std::optional<std::vector<std::string>> plain_components(const std::filesystem::path& relative) {
    if (relative.has_root_path()) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (auto const& part : relative) {
        std::string const& name = part.native();
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            return std::nullopt;
        }
        names.push_back(name);
    }
    return names;
}

IoError outside_directory(const std::filesystem::path& relative) {
    return custom_error(IoErrorKind::InvalidInput,
                        quoted_path(relative) + " does not name a place inside the directory");
}

// Opens a directory inside `parent` without following a link; `make` creates it first.
Result<Fd> open_inside(int parent, const std::string& name, bool make) {
    if (make && ::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
        return last_error();
    }
    Fd opened(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (opened.get() < 0) {
        return last_error();
    }
    return opened;
}

// Opens the directory that holds the last component, making the others when `make` is set.
Result<Fd> open_parent(int root, const std::vector<std::string>& names, bool make) {
    Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0) {
        return last_error();
    }
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        auto next = open_inside(current.get(), names[i], make);
        if (!next) {
            return std::move(next).error();
        }
        current = std::move(next).value();
    }
    return current;
}

// Owner read, write and search: what removing a directory's entries takes.
void make_removable(int directory) {
    struct stat status {};
    if (::fstat(directory, &status) == 0 && (status.st_mode & S_IRWXU) != S_IRWXU) {
        ::fchmod(directory, (status.st_mode & 07777) | S_IRWXU);
    }
}

// Empties the directory: files and links are unlinked, directories emptied and removed in turn.
void remove_inside(int directory, int depth) {
    make_removable(directory);
    std::vector<std::string> names;
    {
        int const listing = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
        DIR* const entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (entries == nullptr) {
            if (listing >= 0) {
                ::close(listing);
            }
            return;
        }
        while (dirent const* entry = ::readdir(entries)) {
            std::string_view const name = entry->d_name;
            if (name != "." && name != "..") {
                names.emplace_back(name);
            }
        }
        ::closedir(entries);
    }
    for (auto const& name : names) {
        if (::unlinkat(directory, name.c_str(), 0) == 0 || errno == ENOENT) {
            continue;
        }
        struct stat status {};
        if (depth > 256 || ::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(status.st_mode)) {
            continue;
        }
        Fd inner(
            ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (inner.get() < 0 && errno == EACCES) {
            // A directory closed even to its owner: open it up first (it was seen to be one,
            // not a link).
            ::fchmodat(directory, name.c_str(), S_IRWXU, 0);
            inner = Fd(
                ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (inner.get() >= 0) {
            remove_inside(inner.get(), depth + 1);
            inner.close();
            ::unlinkat(directory, name.c_str(), AT_REMOVEDIR);
        }
    }
}

} // namespace

Result<OwnedDirectory> OwnedDirectory::create(const std::filesystem::path& base,
                                              const NativeString& name) {
    struct stat shared {};
    if (::stat(base.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_IWOTH) != 0 && (shared.st_mode & S_ISVTX) == 0) {
        // Anyone could rename what is made here and put a link in its place.
        return custom_error(IoErrorKind::PermissionDenied,
                            "the temporary directory " + quoted_path(base) +
                                " is writable by other users and has no sticky bit");
    }
    std::filesystem::path path = base / name;
    if (::mkdir(path.c_str(), 0700) != 0) {
        return last_error();
    }
    int const handle = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) {
        return last_error();
    }
    struct stat made {};
    if (::fstat(handle, &made) != 0 || !S_ISDIR(made.st_mode) || made.st_uid != ::geteuid()) {
        ::close(handle);
        return custom_error(IoErrorKind::PermissionDenied,
                            quoted_path(path) + " was replaced by another user's");
    }
    if ((made.st_mode & 07777) != 0700) {
        ::fchmod(handle, 0700);
    }
    return OwnedDirectory(std::move(path), handle);
}

OwnedDirectory::OwnedDirectory(OwnedDirectory&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

OwnedDirectory::~OwnedDirectory() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

Result<void> OwnedDirectory::make_directories(const std::filesystem::path& relative) {
    auto const names = plain_components(relative);
    if (!names) {
        return outside_directory(relative);
    }
    if (names->empty()) {
        return {};
    }
    auto parent = open_parent(static_cast<int>(handle_), *names, true);
    if (!parent) {
        return std::move(parent).error();
    }
    auto last = open_inside(parent.value().get(), names->back(), true);
    if (!last) {
        return std::move(last).error();
    }
    return {};
}

Result<void> OwnedDirectory::write_file(const std::filesystem::path& relative,
                                        std::string_view bytes) {
    auto const names = plain_components(relative);
    if (!names || names->empty()) {
        return outside_directory(relative);
    }
    auto parent = open_parent(static_cast<int>(handle_), *names, false);
    if (!parent) {
        return std::move(parent).error();
    }
    Fd const file(::openat(parent.value().get(), names->back().c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        return last_error();
    }
    return write_fully(file.get(), bytes);
}

void OwnedDirectory::remove() noexcept {
    if (handle_ < 0) {
        return;
    }
    try {
        remove_inside(static_cast<int>(handle_), 0);
    } catch (...) {
        // Removal errors are ignored, memory for the names included.
    }
    ::close(static_cast<int>(std::exchange(handle_, -1)));
    ::rmdir(path_.c_str());
}

std::optional<std::filesystem::path> current_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    return path;
}

std::uint64_t os_random_u64() {
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t filled = 0;
    while (filled < sizeof value) {
        ssize_t const got = ::getrandom(bytes + filled, sizeof value - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            break;
        }
    }
    return value;
}

std::uint64_t current_thread_id() {
    return static_cast<std::uint64_t>(::gettid());
}

std::chrono::nanoseconds thread_cpu_time() {
    timespec used{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

void name_current_thread(std::string_view name) {
    // Linux keeps 15 bytes; cut before a character that would not fit whole.
    std::size_t length = std::min<std::size_t>(name.size(), 15);
    while (length > 0 && length < name.size() &&
           (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
        --length;
    }
    ::pthread_setname_np(::pthread_self(), std::string(name.substr(0, length)).c_str());
}

// --- The end of the process -------------------------------------------------------------------

namespace {

// While it lives, the calling thread has a stack of its own for the crash handler, so that a
// thread whose stack overflowed is still reported.
class CrashStack {
public:
    // On `memory` when given (a worker's stack comes with one), else on memory of its own.
    explicit CrashStack(char* memory = nullptr);
    CrashStack(const CrashStack&) = delete;
    CrashStack& operator=(const CrashStack&) = delete;
    ~CrashStack();

private:
    std::unique_ptr<char[]> owned_;
    bool installed_ = false;
};

// What a signal handler hands the watching thread; written whole into a pipe, which a handler may
// do.
struct EndNotice {
    int signal;
    bool interrupted;
    std::uint64_t thread_id;
    void* context;
    const std::string* cause; // for crash(): its cause, which lives until the process ends
};

struct EndWatch {
    int notices[2] = {-1, -1};
    int done[2] = {-1, -1}; // its write end is closed when the handler has finished
    std::function<void(const ProcessEnd&)> handler;
};

std::atomic<EndWatch*> end_watch{nullptr};
// Set by the first interruption or crash: any later one does not wait for the handler.
std::atomic<bool> end_claimed{false};

// Read from signal handlers, so kept where a handler can reach it without a call.
__attribute__((tls_model("initial-exec"))) thread_local void* thread_crash_context = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool on_watching_thread = false;

constexpr int interruptions[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int crashes[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};
constexpr std::size_t crash_stack_size = 64 * 1024;
// How long a crashing thread waits for the handler before the process goes anyway.
constexpr int handler_patience_ms = 30'000;

void write_notice(int fd, const EndNotice& notice) {
    auto const* bytes = reinterpret_cast<const char*>(&notice);
    std::size_t put = 0;
    while (put < sizeof notice) {
        ssize_t const done = ::write(fd, bytes + put, sizeof notice - put);
        if (done > 0) {
            put += static_cast<std::size_t>(done);
        } else if (done < 0 && errno != EINTR) {
            return;
        }
    }
}

void wait_for_handler(const EndWatch& watch) {
    pollfd done{watch.done[0], POLLIN, 0};
    auto const give_up =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(handler_patience_ms);
    while (::poll(&done, 1, handler_patience_ms) < 0 && errno == EINTR &&
           std::chrono::steady_clock::now() < give_up) {
    }
}

// Ends the process by the signal's default action.
[[noreturn]] void die_by(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void on_interruption(int signal) {
    int const saved = errno;
    EndWatch* const watch = end_watch.load();
    if (watch == nullptr || end_claimed.exchange(true)) {
        die_by(signal);
    }
    write_notice(watch->notices[1], EndNotice{signal, true, 0, nullptr, nullptr});
    errno = saved;
}

void on_crash(int signal, siginfo_t*, void*) {
    EndWatch* const watch = end_watch.load();
    if (watch != nullptr && !on_watching_thread) {
        if (!end_claimed.exchange(true)) {
            write_notice(watch->notices[1],
                         EndNotice{signal, false, static_cast<std::uint64_t>(::gettid()),
                                   thread_crash_context, nullptr});
        }
        wait_for_handler(*watch);
    }
    die_by(signal);
}

std::string crash_cause(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV (invalid memory access)";
    case SIGBUS:
        return "SIGBUS (bus error)";
    case SIGFPE:
        return "SIGFPE (arithmetic error)";
    case SIGILL:
        return "SIGILL (illegal instruction)";
    case SIGABRT:
        return "SIGABRT (aborted)";
    case SIGSYS:
        return "SIGSYS (bad system call)";
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

void* watch_main(void* raw) {
    auto& watch = *static_cast<EndWatch*>(raw);
    on_watching_thread = true;
    name_current_thread("end watch");
    for (;;) {
        EndNotice notice{};
        auto* bytes = reinterpret_cast<char*>(&notice);
        std::size_t got = 0;
        while (got < sizeof notice) {
            ssize_t const read = ::read(watch.notices[0], bytes + got, sizeof notice - got);
            if (read > 0) {
                got += static_cast<std::size_t>(read);
            } else if (read == 0 || errno != EINTR) {
                return nullptr;
            }
        }
        ProcessEnd end;
        end.interrupted = notice.interrupted;
        end.cause = notice.cause != nullptr ? *notice.cause : crash_cause(notice.signal);
        end.thread_id = notice.thread_id;
        end.context = notice.context;
        try {
            watch.handler(end);
        } catch (...) {
            // The process ends all the same.
        }
        if (notice.interrupted) {
            die_by(notice.signal);
        }
        ::close(watch.done[1]);
        // The crashing thread ends the process now.
        for (;;) {
            ::pause();
        }
    }
}

CrashStack::CrashStack(char* memory) {
    if (end_watch.load() == nullptr) {
        return;
    }
    if (memory == nullptr) {
        owned_.reset(new char[crash_stack_size]);
        memory = owned_.get();
    }
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = crash_stack_size;
    installed_ = ::sigaltstack(&stack, nullptr) == 0;
}

CrashStack::~CrashStack() {
    // A stack of the thread's own goes when the thread does; memory of its own is freed here,
    // so the system must stop using it first.
    if (installed_ && owned_) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }
}

} // namespace

void watch_process_end(std::function<void(const ProcessEnd&)> handler) {
    static std::once_flag installed;
    std::call_once(installed, [&] {
        auto* watch = new EndWatch; // lives as long as the process
        watch->handler = std::move(handler);
        if (::pipe2(watch->notices, O_CLOEXEC) != 0 || ::pipe2(watch->done, O_CLOEXEC) != 0) {
            return;
        }
        pthread_t watcher;
        if (::pthread_create(&watcher, nullptr, watch_main, watch) != 0) {
            return;
        }
        ::pthread_detach(watcher);
        end_watch.store(watch);
        static CrashStack const main_stack;
        struct sigaction interrupt {};
        interrupt.sa_handler = on_interruption;
        sigemptyset(&interrupt.sa_mask);
        interrupt.sa_flags = SA_RESTART;
        for (int const signal : interruptions) {
            // One the process was started to ignore (nohup, a background job) stays ignored.
            struct sigaction inherited {};
            if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
                continue;
            }
            ::sigaction(signal, &interrupt, nullptr);
        }
        struct sigaction crash {};
        crash.sa_sigaction = on_crash;
        sigemptyset(&crash.sa_mask);
        crash.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        for (int const signal : crashes) {
            ::sigaction(signal, &crash, nullptr);
        }
    });
}

void set_crash_context(void* context) noexcept {
    thread_crash_context = context;
}

void* crash_context() noexcept {
    return thread_crash_context;
}

void crash(std::string cause) {
    EndWatch* const watch = end_watch.load();
    if (watch != nullptr && !on_watching_thread) {
        if (!end_claimed.exchange(true)) {
            write_notice(watch->notices[1],
                         EndNotice{SIGABRT, false, static_cast<std::uint64_t>(::gettid()),
                                   thread_crash_context, new std::string(std::move(cause))});
        }
        wait_for_handler(*watch);
    }
    die_by(SIGABRT);
}

namespace {

// Worker stacks, mapped here with guard pages and kept for the next thread once a thread has been
// joined: a stack the C library maps and frees for every thread costs every processor running
// this process's threads a flush of its address translations when it goes. Each mapping is
//     [guard page][stack for the crash handler][guard page][the thread's stack]
// with the thread's stack growing down towards its guard.
struct MappedStack {
    char* base = nullptr;
    std::size_t size = 0;   // the whole mapping
    std::size_t usable = 0; // the thread's stack

    char* crash_stack() const noexcept { return base + page_size(); }
    char* stack() const noexcept { return base + size - usable; }

    static std::size_t page_size() {
        static std::size_t const page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        return page;
    }
};

class StackPool {
public:
    // A stack of at least `usable` bytes, or none when the system has no room for one.
    std::optional<MappedStack> take(std::size_t usable) {
        std::size_t const page = MappedStack::page_size();
        usable = (std::max<std::size_t>(usable, PTHREAD_STACK_MIN) + page - 1) / page * page;
        {
            std::lock_guard const guard(lock_);
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                if (it->usable == usable) {
                    MappedStack const found = *it;
                    free_.erase(it);
                    return found;
                }
            }
        }
        std::size_t const crash_part = (crash_stack_size + page - 1) / page * page;
        std::size_t const size = page + crash_part + page + usable;
        void* const mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED) {
            return std::nullopt;
        }
        auto* const base = static_cast<char*>(mapped);
        if (::mprotect(base, page, PROT_NONE) != 0 ||
            ::mprotect(base + page + crash_part, page, PROT_NONE) != 0) {
            ::munmap(mapped, size);
            return std::nullopt;
        }
        return MappedStack{base, size, usable};
    }

    // Back from a joined thread: kept for the next one, up to as many as run at once.
    void give_back(const MappedStack& stack) {
        {
            std::lock_guard const guard(lock_);
            if (free_.size() < keep_) {
                free_.push_back(stack);
                return;
            }
        }
        ::munmap(stack.base, stack.size);
    }

private:
    std::mutex lock_;
    std::vector<MappedStack> free_;
    std::size_t const keep_ = std::max<std::size_t>(4, 2 * available_processors());
};

// The address sanitizer keeps records of each thread's stack that a stack reused at once can
// meet again (it crashed in its own thread start, now and then, with 64 threads): its builds take
// the system's stacks.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool reuse_stacks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool reuse_stacks = false;
#else
constexpr bool reuse_stacks = true;
#endif
#else
constexpr bool reuse_stacks = true;
#endif

StackPool& stack_pool() {
    // Never destroyed: a thread an early stop left running may still be on one of its stacks.
    static auto* const pool = new StackPool;
    return *pool;
}

struct ThreadStart {
    std::function<void()> body;
    std::string name;
    char* crash_stack = nullptr;
};

void* thread_main(void* raw) {
    std::unique_ptr<ThreadStart> const start(static_cast<ThreadStart*>(raw));
    name_current_thread(start->name);
    CrashStack const crash_stack(start->crash_stack);
    start->body();
    return nullptr;
}

} // namespace

struct Thread::State {
    pthread_t id;
    std::optional<MappedStack> stack;
};

Thread::Thread(std::unique_ptr<State> state) : state_(std::move(state)) {}
Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        if (state_) {
            // Its stack stays with it, never reused.
            ::pthread_detach(state_->id);
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

Thread::~Thread() {
    if (state_) {
        ::pthread_detach(state_->id);
    }
}

void Thread::join() {
    if (state_) {
        // The join returns once the thread has ended, its thread-local destructors run: its
        // stack is free for the next one.
        ::pthread_join(state_->id, nullptr);
        if (state_->stack) {
            stack_pool().give_back(*state_->stack);
        }
        state_.reset();
    }
}

Result<Thread> Thread::start(std::function<void()> body, std::size_t stack_size,
                             std::string_view name) {
    if (auto fault = faults::check(faults::Point::ThreadStart)) {
        return *fault;
    }
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(body), std::string(name)});
    std::optional<MappedStack> stack;
    if (stack_size != 0) {
        if (reuse_stacks) {
            stack = stack_pool().take(stack_size);
        }
        if (stack) {
            ::pthread_attr_setstack(&attributes, stack->stack(), stack->usable);
            start->crash_stack = stack->crash_stack();
        } else {
            // The system rounds up to its page size and will not go below its minimum.
            ::pthread_attr_setstacksize(&attributes,
                                        std::max<std::size_t>(stack_size, PTHREAD_STACK_MIN));
        }
    }
    pthread_t id;
    int refused = ::pthread_create(&id, &attributes, thread_main, start.get());
    ::pthread_attr_destroy(&attributes);
    if (refused == EINVAL && stack) {
        // The thread's static thread-local storage comes out of a stack given this way, and a
        // small stack may not hold it (a sanitizer's is large): the system then sizes the stack.
        stack_pool().give_back(*stack);
        stack.reset();
        start->crash_stack = nullptr;
        ::pthread_attr_init(&attributes);
        ::pthread_attr_setstacksize(&attributes,
                                    std::max<std::size_t>(stack_size, PTHREAD_STACK_MIN));
        refused = ::pthread_create(&id, &attributes, thread_main, start.get());
        ::pthread_attr_destroy(&attributes);
    }
    if (refused != 0) {
        if (stack) {
            stack_pool().give_back(*stack);
        }
        return os_error(refused);
    }
    start.release(); // the new thread owns it now
    return Thread(std::make_unique<State>(State{id, stack}));
}

namespace {

// The children run_child serves, by process group, so that a process that must end can end them
// with all they started. Never destroyed: a process may end while cases still use it.
struct ChildGroups {
    std::mutex lock;
    bool ending = false;
    std::vector<pid_t> groups;
};

ChildGroups& child_groups() {
    static auto* const groups = new ChildGroups;
    return *groups;
}

IoError process_ending() {
    return custom_error(IoErrorKind::Interrupted, "the process is ending; no child is started");
}

// Takes part of the input to the child without waiting; false once the input is done with.
bool feed_some(int fd, std::string_view input, std::size_t& written) {
    while (written < input.size()) {
        ssize_t const put = ::write(fd, input.data() + written, input.size() - written);
        if (put > 0) {
            written += static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else if (put < 0 && errno == EAGAIN) {
            return true;
        } else {
            // The child closed its input (or exited) without reading it all: that is its right.
            return false;
        }
    }
    return false;
}

// Reads what is there; false at the end of the stream or after a read error.
bool drain_some(int fd, KeptStream& into, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t const got = ::read(fd, buffer, size);
        if (got > 0) {
            into.append(std::string_view(buffer, static_cast<std::size_t>(got)));
            if (static_cast<std::size_t>(got) < size) {
                return true;
            }
        } else if (got == 0) {
            return false;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN) {
            return true;
        } else {
            into.discard();
            return false;
        }
    }
}

int open_process_handle(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

void set_nonblocking(int fd) {
    int const flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// A write to a pipe whose reader has gone raises SIGPIPE at the writing thread. It is held
// blocked while a child is served, and one that came is taken away before the mask goes back, so
// it reaches no handler whatever the process does with SIGPIPE.
class PipeSignalHeld {
public:
    PipeSignalHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~PipeSignalHeld() {
        sigset_t pending;
        sigemptyset(&pending);
        if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 &&
            sigismember(&previous_, SIGPIPE) == 0) {
            timespec const now{0, 0};
            while (::sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

private:
    sigset_t pipe_;
    sigset_t previous_;
};

struct ArgumentVectors {
    std::vector<std::string> texts;
    std::vector<char*> argv;
    std::vector<std::string> environment;
    std::vector<char*> envp;
};

void fill_vectors(const ChildCommand& command, ArgumentVectors& vectors) {
    vectors.texts.push_back(command.program);
    vectors.texts.insert(vectors.texts.end(), command.arguments.begin(), command.arguments.end());
    for (auto& text : vectors.texts) {
        vectors.argv.push_back(text.data());
    }
    vectors.argv.push_back(nullptr);
    vectors.environment = child_environment(command);
    for (auto& entry : vectors.environment) {
        vectors.envp.push_back(entry.data());
    }
    vectors.envp.push_back(nullptr);
}

// After a child was ended at its limit, how long its output may still take to reach its end (a
// process that left its group may hold the pipes).
constexpr auto after_ending = std::chrono::seconds(2);

} // namespace

Result<ChildOutput> run_child(const ChildCommand& command) {
    if (auto fault = faults::check(faults::Point::ChildStart)) {
        return *fault;
    }
    auto& registry = child_groups();
    {
        std::lock_guard const guard(registry.lock);
        if (registry.ending) {
            return process_ending();
        }
    }
    auto input = make_pipe();
    if (!input) {
        return std::move(input).error();
    }
    auto output = make_pipe();
    if (!output) {
        return std::move(output).error();
    }
    auto errors = make_pipe();
    if (!errors) {
        return std::move(errors).error();
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.value().read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.value().write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors.value().write.get(), STDERR_FILENO);

    // The child starts with default signal handling and nothing blocked, whatever this thread
    // and process do with signals, and leads a process group of its own, so that it can be
    // ended with everything it starts.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int const signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t nothing;
    sigemptyset(&nothing);
    posix_spawnattr_setsigmask(&attributes, &nothing);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETPGROUP);

    ArgumentVectors vectors;
    fill_vectors(command, vectors);

    pid_t pid = 0;
    int const started = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attributes,
                                       vectors.argv.data(), vectors.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (started != 0) {
        return os_error(started);
    }
    {
        std::lock_guard const guard(registry.lock);
        if (registry.ending) {
            // The process began to end while this child started: it goes with the others.
            ::kill(-pid, SIGKILL);
        } else {
            registry.groups.push_back(pid);
        }
    }
    struct Deregister {
        ChildGroups& registry;
        pid_t pid;
        ~Deregister() {
            std::lock_guard const guard(registry.lock);
            std::erase(registry.groups, pid);
        }
    } const deregister{registry, pid};

    input.value().read.close();
    output.value().write.close();
    errors.value().write.close();
    Fd to_child = std::move(input.value().write);
    Fd from_out = std::move(output.value().read);
    Fd from_err = std::move(errors.value().read);
    Fd const exit_handle(open_process_handle(pid));
    PipeSignalHeld const pipe_signal;

    std::string_view const feeding = command.input ? std::string_view(*command.input) : "";
    std::size_t fed = 0;
    if (feeding.empty()) {
        // Nothing to send: the child sees its input end at once.
        to_child.close();
    } else {
        set_nonblocking(to_child.get());
    }
    set_nonblocking(from_out.get());
    set_nonblocking(from_err.get());

    static std::vector<std::string> const nothing_watched;
    KeptStream out(command.output_limit, nothing_watched);
    KeptStream err(command.output_limit, command.watched_in_err);
    std::vector<char> buffer(1 << 16);

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    if (command.time_limit) {
        deadline =
            Clock::now() +
            std::chrono::duration_cast<Clock::duration>(std::min(
                *command.time_limit, std::chrono::nanoseconds(std::chrono::hours(24 * 365 * 100))));
    }
    bool timed_out = false;
    std::optional<Clock::time_point> give_up_reading;
    bool exited = false;
    int status = 0;
    auto const collect = [&](int options) {
        for (;;) {
            pid_t const got = ::waitpid(pid, &status, options);
            if (got == pid) {
                exited = true;
                return;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
    };
    auto const end_tree = [&] {
        ::kill(-pid, SIGKILL);
        if (!exited) {
            ::kill(pid, SIGKILL);
        }
    };

    while (from_out.get() >= 0 || from_err.get() >= 0 || !exited) {
        pollfd waiting[4];
        nfds_t count = 0;
        auto const watch = [&](int fd, short events) {
            if (fd >= 0) {
                waiting[count++] = pollfd{fd, events, 0};
            }
        };
        watch(to_child.get(), POLLOUT);
        watch(from_out.get(), POLLIN);
        watch(from_err.get(), POLLIN);
        watch(exited ? -1 : exit_handle.get(), POLLIN);

        int wait_ms = -1;
        auto const until = [&](Clock::time_point when) {
            auto const left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
            return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
        };
        if (give_up_reading) {
            wait_ms = until(*give_up_reading);
        } else if (deadline) {
            wait_ms = until(*deadline);
        }
        if (!exited && exit_handle.get() < 0 && from_out.get() < 0 && from_err.get() < 0) {
            // No handle tells of the exit: wait for it outright, or look again in a while.
            if (wait_ms < 0) {
                collect(0);
                continue;
            }
            collect(WNOHANG);
            if (exited) {
                continue;
            }
            wait_ms = std::min(wait_ms, 10);
        }
        int const ready = ::poll(count == 0 ? nullptr : waiting, count, wait_ms);
        if (ready < 0 && errno != EINTR && errno != EAGAIN) {
            break;
        }
        for (nfds_t i = 0; ready > 0 && i < count; ++i) {
            if (waiting[i].revents == 0) {
                continue;
            }
            int const fd = waiting[i].fd;
            if (fd == to_child.get()) {
                if (!feed_some(fd, feeding, fed)) {
                    to_child.close();
                }
            } else if (fd == from_out.get()) {
                if (!drain_some(fd, out, buffer.data(), buffer.size())) {
                    from_out.close();
                }
            } else if (fd == from_err.get()) {
                if (!drain_some(fd, err, buffer.data(), buffer.size())) {
                    from_err.close();
                }
            } else if (fd == exit_handle.get()) {
                collect(WNOHANG);
            }
        }
        auto const now = Clock::now();
        if (deadline && !timed_out && now >= *deadline) {
            timed_out = true;
            end_tree();
            give_up_reading = now + after_ending;
        } else if (give_up_reading && now >= *give_up_reading) {
            // Something outside the child's group still holds its pipes.
            from_out.close();
            from_err.close();
            to_child.close();
            if (!exited) {
                end_tree();
                collect(0);
            }
        }
    }
    if (!exited) {
        collect(0);
    }

    ChildOutput result;
    result.exit_code = exit_code_of(status);
    result.timed_out = timed_out;
    result.out_left_out = out.left_out();
    result.err_left_out = err.left_out();
    result.err_found = err.found();
    result.out = out.take();
    result.err = err.take();
    return result;
}

void end_all_children() noexcept {
    try {
        auto& registry = child_groups();
        std::lock_guard const guard(registry.lock);
        registry.ending = true;
        for (pid_t const group : registry.groups) {
            ::kill(-group, SIGKILL);
        }
    } catch (...) {
        // Nothing more can be done for them.
    }
}

Result<std::uint64_t> start_detached(const ChildCommand& command) {
    ArgumentVectors vectors;
    fill_vectors(command, vectors);
    pid_t pid = 0;
    int const started = ::posix_spawnp(&pid, command.program.c_str(), nullptr, nullptr,
                                       vectors.argv.data(), vectors.envp.data());
    if (started != 0) {
        return os_error(started);
    }
    return static_cast<std::uint64_t>(pid);
}

std::uint64_t current_process_id() {
    return static_cast<std::uint64_t>(::getpid());
}

bool process_running(std::uint64_t id) {
    auto const pid = static_cast<pid_t>(id);
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
        return false;
    }
    // A process that has ended stays until it is collected; its state then reads Z (or X).
    Fd const stat(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (stat.get() < 0) {
        return errno != ENOENT;
    }
    char text[512];
    ssize_t const got = ::read(stat.get(), text, sizeof text - 1);
    if (got <= 0) {
        return false;
    }
    std::string_view const line(text, static_cast<std::size_t>(got));
    std::size_t const after_name = line.rfind(") ");
    if (after_name == std::string_view::npos || after_name + 2 >= line.size()) {
        return true;
    }
    char const state = line[after_name + 2];
    return state != 'Z' && state != 'X';
}

} // namespace verdict::platform

// The terminal-capability database, from ncurses. Its header defines a macro for every capability
// name, so it comes last, after all other code of this file.
#include <curses.h>
#include <term.h>

namespace verdict::platform {

namespace {

// The sequences of the description TERM names; the database is read once per process.
struct TerminalSequences {
    bool found = false;
    std::string foreground[8];
    std::string reset;
};

const TerminalSequences& terminal_sequences() {
    static TerminalSequences const sequences = [] {
        TerminalSequences loaded;
        char const* term = std::getenv("TERM");
        int status = 0;
        if (term == nullptr || ::setupterm(term, STDOUT_FILENO, &status) != OK) {
            return loaded;
        }
        auto const capability = [](const char* name) -> const char* {
            char* value = ::tigetstr(name);
            return value == nullptr || value == reinterpret_cast<char*>(-1) ? nullptr : value;
        };
        char const* setaf = capability("setaf");
        char const* reset = capability("sgr0");
        if (reset == nullptr) {
            reset = capability("op");
        }
        if (setaf != nullptr && reset != nullptr) {
            for (int colour = 0; colour < 8; ++colour) {
                char const* sequence = ::tiparm(setaf, colour);
                loaded.foreground[colour] = sequence != nullptr ? sequence : "";
            }
            loaded.reset = reset;
            loaded.found = true;
        }
        ::del_curterm(cur_term);
        return loaded;
    }();
    return sequences;
}

class TerminfoTerminal final : public ColourTerminal {
public:
    explicit TerminfoTerminal(const TerminalSequences& sequences) : sequences_(sequences) {}
    Result<void> write_coloured(std::string_view text, Colour colour) override {
        std::string piece = sequences_.foreground[static_cast<int>(colour)];
        piece += text;
        piece += sequences_.reset;
        return write_all(StdStream::Out, piece);
    }

private:
    const TerminalSequences& sequences_;
};

} // namespace

std::unique_ptr<ColourTerminal> open_colour_terminal() {
    auto const& sequences = terminal_sequences();
    if (!sequences.found) {
        return nullptr;
    }
    return std::make_unique<TerminfoTerminal>(sequences);
}

} // namespace verdict::platform
