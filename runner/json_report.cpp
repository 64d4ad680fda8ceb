#include "json_report.hpp"

#include "platform/platform.hpp"

namespace verdict {

namespace {

// Builds one line: "{ ", the members joined by ", ", " }" and a line feed.
class JsonLine {
public:
    JsonLine& text(std::string_view key, std::string_view value) {
        return member(key, '"' + escape_json_text(value) + '"');
    }
    JsonLine& count(std::string_view key, std::uint64_t value) {
        return member(key, std::to_string(value));
    }
    JsonLine& flag(std::string_view key, bool value) { return member(key, value ? "true" : "false"); }

    Result<void> write() {
        line_ += " }\n";
        return platform::write_all(platform::StdStream::Out, line_);
    }

private:
    JsonLine& member(std::string_view key, std::string_view value) {
        line_ += line_.size() == 1 ? " \"" : ", \"";
        line_ += key;
        line_ += "\": ";
        line_ += value;
        return *this;
    }
    std::string line_ = "{";
};

} // namespace

std::string escape_json_text(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const byte = static_cast<unsigned char>(text[i]);
        std::string_view escape;
        char numeric[7] = {'\\', 'u', '0', '0', 0, 0, 0};
        switch (byte) {
        case '"':
            escape = "\\\"";
            break;
        case '\\':
            escape = "\\\\";
            break;
        case '\b':
            escape = "\\b";
            break;
        case '\t':
            escape = "\\t";
            break;
        case '\n':
            escape = "\\n";
            break;
        case '\f':
            escape = "\\f";
            break;
        case '\r':
            escape = "\\r";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                numeric[4] = hex[byte >> 4];
                numeric[5] = hex[byte & 0xF];
                escape = std::string_view(numeric, 6);
            }
        }
        if (!escape.empty()) {
            out.append(text.substr(run, i - run));
            out.append(escape);
            run = i + 1;
        }
    }
    out.append(text.substr(run));
    return out;
}

Result<void> JsonReporter::listing_start() {
    return JsonLine().text("type", "suite").text("event", "discovery").write();
}

Result<void> JsonReporter::case_listed(const CaseDescriptor& descriptor, bool is_benchmark) {
    return JsonLine()
        .text("type", is_benchmark ? "benchmark" : "test")
        .text("event", "discovered")
        .text("name", descriptor.name)
        .flag("ignore", descriptor.ignore)
        .text("ignore_message", descriptor.ignore_message.value_or(""))
        .text("source_path", descriptor.source_path)
        .count("start_line", descriptor.start_line)
        .count("start_col", descriptor.start_col)
        .count("end_line", descriptor.end_line)
        .count("end_col", descriptor.end_col)
        .write();
}

Result<void> JsonReporter::listing_end(const ListingCounts& counts) {
    return JsonLine()
        .text("type", "suite")
        .text("event", "completed")
        .count("tests", counts.tests)
        .count("benchmarks", counts.benchmarks)
        .count("total", counts.tests + counts.benchmarks)
        .count("ignored", counts.ignored)
        .write();
}

} // namespace verdict
