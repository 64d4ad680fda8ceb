#pragma once

// Standard streams, output files and the file-system helpers the runner and its tests use.

#include "runner/platform/handles.hpp"
#include "verdict/io_error.hpp"
#include "verdict/result.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace verdict::platform {

// The error with the file it concerns named in its description.
IoError with_path(IoError error, const std::filesystem::path& path);

// Hands all the bytes to the system at once (no buffering here), so that a report piece leaves
// whole and in order with everything else written this way.
Result<void> write_all(StdStream stream, std::string_view bytes);
// As write_all of the pieces joined, without joining them: large texts leave without a copy.
Result<void> write_all_pieces(StdStream stream, std::span<const std::string_view> pieces);

// Runs `flush` holding C stdio's lock of standard output, unless another thread holds it: then not
// at all, and false. A thread may hold it for good (one stopped inside printf, a case past its
// time limit), and what write_all writes needs no such lock. On Windows, whose C library has no
// way to try it, a suite's standard output has no buffer (prepare_process), and nothing is run.
bool flush_stdout_unless_held(void (*flush)());

// A file created, or truncated when it exists, for writing.
class OutputFile {
public:
    static Result<OutputFile> create(const std::filesystem::path& path);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    ~OutputFile();
    Result<void> write(std::string_view bytes);

private:
    explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

// The system's temporary directory, made absolute against the working directory; an error that
// names the setting when the system can make nothing of it (Windows).
Result<std::filesystem::path> temp_directory();
// The environment variables a child's temporary directory is read from, first the one it reads
// first: TMPDIR on POSIX; TMP and TEMP on Windows.
std::vector<std::string_view> temp_directory_variables();
// Creates one directory; parents must exist. `owner_only` keeps other users out.
Result<void> create_directory(const std::filesystem::path& path, bool owner_only);
// Creates a directory and any missing parents; an existing directory is no error.
Result<void> ensure_directories(const std::filesystem::path& path);
// Creates or truncates the file and writes all the bytes.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);
// A file whose being there says something (a build engine's marker): created empty, or emptied
// when it is a regular file (a link to one followed). Anything else it names (a device, a FIFO, a
// directory, a link to one) is left as it was: false.
Result<bool> make_marker_file(const std::filesystem::path& path);
// Removes what the path names when it is a regular file, or a link to one (the link goes);
// anything else stays.
void remove_marker_file(const std::filesystem::path& path);

} // namespace verdict::platform
