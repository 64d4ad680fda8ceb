// Cases registered with sections, types, tags and skips, for the tests that run them (which
// check the lines these report at: keep every line where it is); those named fails:: fail.
#include <verdict/verdict.hpp>

#include <cstdlib>
#include <iostream>
#include <string>
#include <type_traits>

// The marks trace the path of a pass through the body: one that enters a and then a1 prints
// [start][a][a1][end].
VERDICT_TEST("sections::each_leaf_once") {
    std::cout << "[start]";
    VERDICT_SECTION("a") {
        std::cout << "[a]";
        VERDICT_SECTION("a1") {
            std::cout << "[a1]";
        }
        VERDICT_SECTION("a2") {
            std::cout << "[a2]";
        }
    }
    VERDICT_SECTION("b") {
        std::cout << "[b]";
    }
    std::cout << "[end]\n";
    // Tested after the marks are written, so a forced failure has output to be shown with.
    if (std::getenv("FORMS_FAIL_AFTER_SECTIONS") != nullptr) {
        VERDICT_ASSERT(false, "shown with its output");
    }
}

VERDICT_TEST("fails::in_a_section") {
    VERDICT_SECTION("outer") {
        VERDICT_SECTION("passes") {}
        VERDICT_SECTION("inner") {
            VERDICT_ASSERT_EQ(1 + 1, 3);
        }
    }
}

VERDICT_TEST("fails::section_not_reached_again") {
    // Static, so it outlasts one run of the body: the first run reaches "once", and a later one in
    // the same process passes it by.
    static bool first = true;
    bool const reach = first;
    first = false;
    VERDICT_SECTION("always") {}
    if (reach) {
        VERDICT_SECTION("once") {}
    }
}

VERDICT_TEST("fails::section_on_a_helper_thread") {
    auto helper = verdict::capturing_thread([] {
        VERDICT_SECTION("lost") {}
    });
    helper.join();
}

VERDICT_TEST_T("typed::zero_is_false", int, long, std::string) {
    // Chosen at compile time because neither branch suits each type: int and long have no
    // `empty()`, and a std::string does not compare with 0.
    if constexpr (std::is_same_v<TestType, std::string>) {
        VERDICT_ASSERT(TestType().empty(), "empty");
    } else {
        VERDICT_ASSERT_EQ(TestType{}, 0);
    }
}

VERDICT_TEST_T("fails::typed", int, unsigned char) {
    // Holds for int and fails for unsigned char, whose size is 1, where int is larger.
    VERDICT_ASSERT_EQ(sizeof(TestType), sizeof(int));
}

VERDICT_TEST("skips::with_reason") {
    std::cout << "before the skip\n";
    VERDICT_SKIP("no database here");
    // Fails the case should the skip above ever return.
    VERDICT_ASSERT(false, "after the skip");
}

// Reported as skips::with_reason is: the same reason, marked where it is declared.
VERDICT_TEST("skips::marked", verdict::marks().ignored("no database here")) {}

VERDICT_TEST("skips::without_reason") {
    VERDICT_SKIP();
}

struct NeedsDevice {
    // The skip leaves the constructor, so the fixture is never complete and the body has no object
    // to run on.
    NeedsDevice() { VERDICT_SKIP("no device"); }
};

VERDICT_TEST_F(NeedsDevice, "skips::in_a_fixture") {
    VERDICT_ASSERT(false, "never reached");
}

VERDICT_TEST("fails::check_then_skip") {
    // A failed check lets the case go on, so the skip is reached; it must not hide the failure
    // already recorded.
    VERDICT_CHECK_EQ(1, 2);
    VERDICT_SKIP("too late");
}

VERDICT_TEST("tags::db_and_slow", verdict::marks().tags("db", "slow")) {}

VERDICT_TEST("tags::db_ignored", verdict::marks().tags("db").ignored("later")) {}

namespace {
const char* chosen_tag() {
    const char* const tag = std::getenv("FORMS_TAG");
    return tag != nullptr ? tag : "chosen";
}
} // namespace

VERDICT_TEST("tags::from_the_environment", verdict::marks().tags(chosen_tag())) {}

// A skip in one section leaves its siblings to run; a failure in any of them fails the case.
VERDICT_TEST("fails::before_a_skipping_section") {
    VERDICT_SECTION("fails") {
        VERDICT_CHECK_EQ(1, 2);
    }
    VERDICT_SECTION("skips") {
        VERDICT_SKIP("not here");
    }
}

VERDICT_TEST("fails::after_a_skipping_section") {
    VERDICT_SECTION("skips") {
        VERDICT_SKIP("not here");
    }
    VERDICT_SECTION("fails") {
        VERDICT_ASSERT_EQ(1, 2);
    }
}

VERDICT_TEST("fails::after_a_skipping_inner_section") {
    VERDICT_SECTION("outer") {
        VERDICT_SECTION("skips") {
            VERDICT_SKIP("not here");
        }
        VERDICT_SECTION("fails") {
            VERDICT_ASSERT_EQ(1, 2);
        }
    }
}

// Reported as skipped, with the first skip's reason, once its other sections have run.
VERDICT_TEST("skips::in_one_section") {
    VERDICT_SECTION("skips") {
        VERDICT_SKIP("not here");
    }
    VERDICT_SECTION("passes") {
        std::cout << "[passes]\n";
    }
    VERDICT_SECTION("skips too") {
        VERDICT_SKIP("nor here");
    }
}

VERDICT_TEST("fails::checks_then_an_assertion") {
    VERDICT_CHECK_EQ(1 + 1, 3, "the first failure");
    VERDICT_CHECK_EQ(2 + 2, 5);
    VERDICT_ASSERT(false, "the last failure");
}
