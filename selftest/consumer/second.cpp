// clang-format off
#include <verdict/verdict.hpp>
#include <cstdlib>
#include <string>
// The runner's tests check the positions of these registrations: the layout stays as it is.
struct Greeting { std::string text = "hello"; };
VERDICT_TEST_F(Greeting, "fixture::greets") { VERDICT_ASSERT_EQ(text, "hello"); }
VERDICT_TEST("alpha::first", verdict::marks().unit()) {}
VERDICT_BENCH("bench::adds") { int x = 2; bencher.iter([&] { return x + x; }); }
VERDICT_TEST("slow::ignored", verdict::marks().ignored("slow")) {}
VERDICT_TEST("env::fails_when_asked") { VERDICT_ASSERT(std::getenv("CONSUMER_FAIL") == nullptr, "asked to fail"); }
// clang-format on
