// The forms that run a case's body more than once, register it once per type, tag it or end it
// at run time, under the same warnings as every_form.cpp. Every case passes or skips itself.
#include <verdict/verdict.hpp>

#include <cstdint>
#include <string>
#include <vector>

VERDICT_TEST("forms::tagged", verdict::marks().tags("db", std::string("slow")).unit()) {}

VERDICT_TEST("forms::skips_itself") {
    VERDICT_SKIP(std::string("not here"));
}

struct Unavailable {
    Unavailable() { VERDICT_SKIP(); }
};

VERDICT_TEST_F(Unavailable, "forms::skips_in_its_fixture") {}

VERDICT_TEST_T("forms::typed", int, std::uint8_t, std::vector<std::string>) {
    TestType const value{};
    VERDICT_ASSERT_EQ(value, TestType{});
}

VERDICT_TEST("forms::sections") {
    std::vector<int> items = {1, 2, 3};
    VERDICT_SECTION("grows") {
        items.push_back(4);
        VERDICT_ASSERT_EQ(items.size(), 4u);
    }
    VERDICT_SECTION(std::string("shrinks")) {
        items.pop_back();
        VERDICT_SECTION("to nothing") {
            items.clear();
            VERDICT_CHECK(items.empty(), "nothing is left");
        }
        VERDICT_SECTION("by one more") {
            items.pop_back();
            VERDICT_ASSERT_EQ(items.size(), 1u);
        }
    }
}
