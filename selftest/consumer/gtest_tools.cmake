# Installs the runner from BUILD_DIR into a fresh prefix under WORK_DIR, builds the project in
# SOURCE_DIR (gtest_tools: a suite on the front that CMake's GoogleTest module registers) and
# runs its CTest tests: both ways find the suite's tests, each passing or failing as written.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... [-DTOOLCHAIN=...] [-DEMULATOR=a|b]
#         [-DCOMPILER=...] [-DCXX_FLAGS=...] [-DLINKER_FLAGS=...] -P gtest_tools.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

include("${CMAKE_CURRENT_LIST_DIR}/package.cmake")

install_package("${prefix}")
build_against_package("${prefix}" "${SOURCE_DIR}" "${WORK_DIR}/build")
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir "${WORK_DIR}/build" --output-on-failure
                --output-junit "${WORK_DIR}/ctest.xml"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
# One test fails in each registration.
if(status EQUAL 0)
    message(FATAL_ERROR "ctest passed, with a failing test in the suite:\n${out}\n${err}")
endif()
file(READ "${WORK_DIR}/ctest.xml" document)
# The tests CTest ran, each with its status: the suite's and no other.
string(REGEX MATCHALL "<testcase name=\"[^\"]*\"[^>]*status=\"[a-z]*\"" cases "${document}")
set(found "")
foreach(case IN LISTS cases)
    string(REGEX REPLACE "<testcase name=\"([^\"]*)\"[^>]*status=\"([a-z]*)\"" "\\1 \\2" entry
                         "${case}")
    list(APPEND found "${entry}")
endforeach()
list(SORT found)
foreach(way added discovered)
    # Both name a disabled test without its prefix, and disable it in CTest.
    list(APPEND expected "${way}.Fixture.SetsUp run" "${way}.Tools.Fails fail"
         "${way}.Tools.Off disabled" "${way}.Tools.Passes run")
endforeach()
list(SORT expected)
if(NOT found STREQUAL expected)
    message(FATAL_ERROR "CTest's tests of the suite are\n  ${found}\nnot\n  ${expected}\n${out}")
endif()
