// A suite of many small passing cases, for measuring the runner itself: MANY_CASES_COUNT cases
// (default 1000), each doing the work bench/work.hpp describes (MANY_CASES_WORK_US microseconds,
// default 0, of MANY_CASES_WORK_KIND work, clock or compute), then printing
// MANY_CASES_PRINT_BYTES bytes to standard output (default 0; only the cases numbered from
// MANY_CASES_PRINT_FROM on, default 0), then its own name MANY_CASES_NAME_LINES times, a line
// each (default 0).
#include "bench/work.hpp"
#include "verdict/case.hpp"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Settings {
    bench::Work work;
    std::string printed;
    unsigned long long print_from = 0;
    unsigned long long name_lines = 0;
};

// Read once, before the table is made: each case keeps only its number, so that the suite's
// own memory per case is its table entry and nothing else.
const Settings& settings() {
    static Settings const read{
        bench::Work::from_settings(), std::string(bench::setting("MANY_CASES_PRINT_BYTES", 0), 'x'),
        bench::setting("MANY_CASES_PRINT_FROM", 0), bench::setting("MANY_CASES_NAME_LINES", 0)};
    return read;
}

void one_case(unsigned long long number) {
    auto const& read = settings();
    read.work.run();
    if (!read.printed.empty() && number >= read.print_from) {
        std::cout << read.printed;
    }
    if (read.name_lines > 0) {
        char line[32];
        std::snprintf(line, sizeof line, "case_%06llu\n", number);
        for (unsigned long long i = 0; i < read.name_lines; ++i) {
            std::cout << line;
        }
    }
}

} // namespace

std::vector<verdict::Case> verdict::suite_cases() {
    auto const count = bench::setting("MANY_CASES_COUNT", 1000);
    settings();
    std::vector<verdict::Case> cases;
    cases.reserve(count);
    for (unsigned long long i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "case_%06llu", i);
        cases.push_back(verdict::test(name, [i] { one_case(i); }));
    }
    return cases;
}
