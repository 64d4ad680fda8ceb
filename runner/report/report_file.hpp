#pragma once

// A file a report is written to.

#include "runner/platform/files.hpp"
#include "verdict/result.hpp"

#include <filesystem>
#include <string_view>

namespace verdict {

// A file a report is written to (the log file, a build engine's record): created, or truncated
// when it exists; every error names the file.
class ReportFile {
public:
    static Result<ReportFile> create(const std::filesystem::path& path);
    Result<void> write(std::string_view text);

private:
    ReportFile(platform::OutputFile file, const std::filesystem::path& path)
        : file_(std::move(file)), path_(path) {}

    platform::OutputFile file_;
    std::filesystem::path path_;
};

} // namespace verdict
