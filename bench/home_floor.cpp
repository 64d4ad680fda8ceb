// The floor for an intake case's home: HOME_COUNT times (default 1) the fixture's home made,
// filled as the case fills it (.claude/settings.json, .claude/LIVE_AGENT_IDS.json, spt/) and
// removed, through the fixture's own functions, in a program of its own. The slope between two
// counts is what one home costs, apart from the process.
#include "bench/work.hpp"
#include "intake/fixture.hpp"
#include "intake/isolated_home.hpp"

#include <cstdio>

int main() {
    auto const count = bench::setting("HOME_COUNT", 1);
    std::string const settings = intake::settings_text(intake::build_time_tool_path);
    for (unsigned long long i = 0; i < count; ++i) {
        auto home = intake::make_home();
        if (!home) {
            std::fprintf(stderr, "home_floor: %s\n", home.error().describe().c_str());
            return 1;
        }
        auto const& path = home.value().path();
        bool const filled = intake::ensure_directories(path / ".claude").ok() &&
                            intake::write_file(path / ".claude" / "settings.json", settings).ok() &&
                            intake::write_file(path / ".claude" / "LIVE_AGENT_IDS.json",
                                               intake::live_agent_ids_text)
                                .ok() &&
                            intake::ensure_directories(path / "spt").ok();
        if (!filled) {
            std::fprintf(stderr, "home_floor: the home could not be filled\n");
            return 1;
        }
    }
    return 0;
}
