#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace verdict {

enum class IoErrorKind {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    AddrInUse,
    WouldBlock,
    BrokenPipe,
    InvalidInput,
    InvalidData,
    Interrupted,
    NotADirectory,
    IsADirectory,
    DirectoryNotEmpty,
    ReadOnlyFilesystem,
    StorageFull,
    FileTooLarge,
    OutOfMemory,
    TooManyOpenFiles,
    Unsupported,
    Other,
};

std::string_view kind_name(IoErrorKind kind);

// An input/output error: from the operating system (with its error code and message) or made by
// this program (with a text of its own).
struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::optional<long> os_code; // present for operating-system errors
    std::string message;         // the system's message, or this program's text
    std::string path;            // the file it concerns, as text, when one is named

    // The diagnostic form shown to users: "NotFound: No such file or directory (os error 2)" for an
    // operating-system error, "AlreadyExists: too many temporary files exist" otherwise; a path
    // named follows in quoted form: `...(os error 2): "/var/log/run.log"`.
    std::string describe() const;
};

IoError custom_error(IoErrorKind kind, std::string message);

} // namespace verdict
