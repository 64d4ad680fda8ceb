// The process entry of every suite built on the runner: the suite registers its cases, or
// supplies a table by defining verdict::suite_cases(), or both.
#include "runner/platform/system.hpp"
#include "runner/run/entry.hpp"
#include "verdict/case.hpp"

int main(int argc, char** argv) {
    verdict::platform::prepare_process();
    return verdict::suite_entry(argc, argv, verdict::suite_cases());
}
