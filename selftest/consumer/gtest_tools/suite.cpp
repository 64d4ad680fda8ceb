// A small GoogleTest suite for CMake's GoogleTest module: tests that pass, one that fails, and a
// disabled one.
#include <gtest/gtest.h>

class Fixture : public testing::Test {
protected:
    void SetUp() override { value = 2; }
    int value = 0;
};

TEST_F(Fixture, SetsUp) {
    EXPECT_EQ(value, 2);
}

TEST(Tools, Passes) {
    SUCCEED();
}

TEST(Tools, Fails) {
    ADD_FAILURE() << "fails as written";
}

TEST(Tools, DISABLED_Off) {
    FAIL() << "a disabled test ran";
}
