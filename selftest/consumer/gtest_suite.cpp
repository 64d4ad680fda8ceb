// A GoogleTest suite built against the installed front (verdict::gtest_main): the front's headers
// are the ones it finds, and it lists and runs as GoogleTest's would.
#include <gtest/gtest.h>

#include <cstdlib>

#if !__has_include(<gtest/front/test.h>)
#error "<gtest/gtest.h> is not the front's"
#endif

class Counter : public testing::Test {
protected:
    void SetUp() override { value = 1; }
    int value = 0;
};

TEST_F(Counter, StartsAtOne) {
    EXPECT_EQ(value, 1);
}

TEST(Plain, FailsWhenAsked) {
    EXPECT_EQ(std::getenv("CONSUMER_FAIL"), nullptr);
}
