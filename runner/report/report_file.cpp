/*
 * Wraps the platform's output file so that a failure to create or write it carries the path.
 */
#include "runner/report/report_file.hpp"

namespace verdict {

Result<ReportFile> ReportFile::create(const std::filesystem::path& path) {
    auto created = platform::OutputFile::create(path);
    if (!created) {
        return platform::with_path(std::move(created).error(), path);
    }
    // The path is kept for the errors of later writes.
    return ReportFile(std::move(created).value(), path);
}

Result<void> ReportFile::write(std::string_view text) {
    if (auto written = file_.write(text); !written) {
        return platform::with_path(written.error(), path_);
    }
    return {};
}

} // namespace verdict
