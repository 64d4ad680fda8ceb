/*
 * Turns I/O errors into text and builds those that come from no system call. The description
 * starts with the kind's fixed name and adds the system's code and the path only when the error
 * carries them.
 */
#include "verdict/io_error.hpp"

#include "runner/util/text.hpp"

namespace verdict {

std::string_view kind_name(IoErrorKind kind) {
    switch (kind) {
    case IoErrorKind::NotFound:
        return "NotFound";
    case IoErrorKind::PermissionDenied:
        return "PermissionDenied";
    case IoErrorKind::AlreadyExists:
        return "AlreadyExists";
    case IoErrorKind::AddrInUse:
        return "AddrInUse";
    case IoErrorKind::WouldBlock:
        return "WouldBlock";
    case IoErrorKind::BrokenPipe:
        return "BrokenPipe";
    case IoErrorKind::InvalidInput:
        return "InvalidInput";
    case IoErrorKind::InvalidData:
        return "InvalidData";
    case IoErrorKind::Interrupted:
        return "Interrupted";
    case IoErrorKind::NotADirectory:
        return "NotADirectory";
    case IoErrorKind::IsADirectory:
        return "IsADirectory";
    case IoErrorKind::DirectoryNotEmpty:
        return "DirectoryNotEmpty";
    case IoErrorKind::ReadOnlyFilesystem:
        return "ReadOnlyFilesystem";
    case IoErrorKind::StorageFull:
        return "StorageFull";
    case IoErrorKind::FileTooLarge:
        return "FileTooLarge";
    case IoErrorKind::OutOfMemory:
        return "OutOfMemory";
    case IoErrorKind::TooManyOpenFiles:
        return "TooManyOpenFiles";
    case IoErrorKind::Unsupported:
        return "Unsupported";
    case IoErrorKind::Other:
        // Leaves the switch for the return below, which also serves a value that matches no
        // enumerator.
        break;
    }
    return "Other";
}

// A NotFound error with message "no such file" and code 2 reads "NotFound: no such file (os error
// 2)", then a colon and the quoted path if there is one.
std::string IoError::describe() const {
    std::string text{kind_name(kind)};
    text += ": ";
    text += message;
    // Tests whether a code is present, not its value, so a code of 0 is printed too.
    if (os_code) {
        text += " (os error ";
        text += std::to_string(*os_code);
        text += ')';
    }
    if (!path.empty()) {
        text += ": ";
        text += quoted_form(path);
    }
    return text;
}

IoError custom_error(IoErrorKind kind, std::string message) {
    // Code and path stay empty, so describe gives just kind and message unless a path is set
    // later.
    return IoError{kind, std::nullopt, std::move(message), {}};
}

} // namespace verdict
