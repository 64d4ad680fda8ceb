// What output files do the same on every system, over the handle the system opened, and the
// naming of a file in an error.

#include "runner/platform/files.hpp"

#include "runner/platform/faults.hpp"
#include "runner/platform/handles.hpp"
#include "runner/platform/native_string.hpp"

namespace verdict::platform {

IoError with_path(IoError error, const std::filesystem::path& path) {
    error.path = utf8_from_native(path.native());
    return error;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, no_handle)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != no_handle) {
            close_handle(handle_);
        }
        handle_ = std::exchange(other.handle_, no_handle);
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (handle_ != no_handle) {
        close_handle(handle_);
    }
}

Result<void> OutputFile::write(std::string_view bytes) {
    if (auto fault = faults::check(faults::Point::FileWrite)) {
        return *fault;
    }
    return write_to_handle(handle_, bytes);
}

} // namespace verdict::platform
