#pragma once

// Lets a test reach a class's private members: written inside the class,
// FRIEND_TEST(SuiteName, TestName) befriends the class that TEST(SuiteName, TestName) or
// TEST_F(SuiteName, TestName) defines, which is named SuiteName_TestName_Test.

#define FRIEND_TEST(test_suite_name, test_name) friend class test_suite_name##_##test_name##_Test
