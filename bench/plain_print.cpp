// The floor for printing without capture: the lines a case of capture_suite prints with
// --no-capture (bench/short_lines.hpp), through std::cout in a plain program with no runner.
#include "bench/short_lines.hpp"

int main() {
    bench::print_short_lines(bench::print_lines_setting());
    return 0;
}
