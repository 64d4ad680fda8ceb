#pragma once

#include <string>
#include <string_view>

namespace intake {

// The tool path fixed when the suite was built, written into settings.json.
extern const std::string_view build_time_tool_path;
// The compiler's target triple, which names the runner-wrapper variable.
extern const std::string_view target_triple;

inline constexpr std::string_view live_agent_ids_text = R"({"ids":[],"last_used":""})";

// settings.json for a tool path: the path with "/" for every "\", twice, as the tool's location
// and its live command. A double quote or control character is written as a JSON escape, so a
// POSIX path holding one still gives valid JSON; every other path is inserted unchanged.
std::string settings_text(std::string_view tool_path);

} // namespace intake
