// Errors and whole writes for the POSIX files of the platform layer.

#include "runner/platform/posix/support.hpp"

#include "runner/platform/handles.hpp"

#include <cerrno>
#include <system_error>

namespace verdict::platform {

namespace {

// Sorts errno codes into the error kinds the platform layer reports, and writes whole buffers to
// descriptors. A failed call leaves its code in errno, last_error picks it up, and os_error pairs
// the kind with the raw code and the system's message. The write functions report their failures
// by that same path.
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
    case EMFILE:
    case ENFILE:
        return IoErrorKind::TooManyOpenFiles;
    case ENOSYS:
    case ENOTSUP:
        return IoErrorKind::Unsupported;
    default:
        return IoErrorKind::Other;
    }
}

} // namespace

// The raw code stays beside the kind, so codes that share one, such as EMFILE and ENFILE, can
// still be told apart.
IoError os_error(int code) {
    return IoError{kind_of(code), code, std::system_category().message(code), {}};
}

// Call it straight after the failed call, since any later library call, even a close, may change
// errno.
IoError last_error() {
    return os_error(errno);
}

// On a non-blocking descriptor a full pipe or socket ends this with WouldBlock; it does not wait
// for room. After an error, earlier rounds stay written and the caller is not told how many bytes
// that was.
Result<void> write_fully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t const put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        // A short write is normal for pipes and sockets: of 10 bytes with 4 taken, the next round
        // offers the last 6.
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

void close_handle(std::intptr_t handle) noexcept {
    ::close(static_cast<int>(handle));
}

Result<void> write_to_handle(std::intptr_t handle, std::string_view bytes) {
    return write_fully(static_cast<int>(handle), bytes);
}

} // namespace verdict::platform
