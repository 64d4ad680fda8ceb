# Installs the runner from BUILD_DIR into a fresh prefix under WORK_DIR, then configures, builds
# and runs the consumer project against it, and its discovered CTest tests.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... [-DTOOLCHAIN=...] [-DEMULATOR=a|b]
#         [-DCOMPILER=...] [-DCXX_FLAGS=...] [-DLINKER_FLAGS=...] -P check.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

include("${CMAKE_CURRENT_LIST_DIR}/package.cmake")

install_package("${prefix}")
# The headers a suite includes and nothing else: include/verdict/ and its detail/, and the
# GoogleTest front's in a directory of their own.
file(GLOB_RECURSE installed RELATIVE "${prefix}/include" "${prefix}/include/*")
foreach(header IN LISTS installed)
    if(NOT header MATCHES "^verdict/(detail/)?[a-z_]+[.]hpp$"
       AND NOT header MATCHES "^verdict_gtest/gtest/(front/)?[a-z_-]+[.]h$")
        message(FATAL_ERROR "the package holds include/${header}, which is no public header")
    endif()
endforeach()
foreach(header verdict/verdict.hpp verdict/detail/registrar.hpp verdict_gtest/gtest/gtest.h
               verdict_gtest/gtest/gtest_prod.h)
    if(NOT EXISTS "${prefix}/include/${header}")
        message(FATAL_ERROR "the package has no include/${header}")
    endif()
endforeach()
# The package names no file of the machine it was built on: the terminal library is found again
# where it is used.
file(GLOB exported "${prefix}/lib/cmake/verdict/*.cmake")
foreach(file IN LISTS exported)
    file(READ "${file}" text)
    string(FIND "${text}" "${BUILD_DIR}" build_path)
    string(FIND "${text}" "/usr/lib" system_path)
    if(NOT build_path EQUAL -1 OR NOT system_path EQUAL -1)
        message(FATAL_ERROR "${file} names a path of the build machine")
    endif()
endforeach()
# One suite built, the other not yet: CTest runs the built one's cases, and shows the other as
# one failing test that says it is not built.
build_against_package("${prefix}" "${SOURCE_DIR}" "${WORK_DIR}/build" TARGET consumer_suite)
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir "${WORK_DIR}/build" --output-on-failure
                --output-junit "${WORK_DIR}/ctest-unbuilt.xml"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0 OR NOT out MATCHES "consumer_later is not built: build it, then run ctest again")
    message(FATAL_ERROR "ctest with consumer_later unbuilt gave status ${status}:\n${out}\n${err}")
endif()
file(READ "${WORK_DIR}/ctest-unbuilt.xml" unbuilt)
# The built suite's 16 cases and the one test in place of the other's, which alone fails.
foreach(pattern "tests=\"17\"[ \t\n]*failures=\"1\""
                "consumer_later_NOT_BUILT\"[^>]*status=\"fail\""
                "alpha::first\"[^>]*status=\"run\"")
    if(NOT unbuilt MATCHES "${pattern}")
        message(FATAL_ERROR "CTest's JUnit document with consumer_later unbuilt has no match for "
                            "${pattern}:\n${unbuilt}")
    endif()
endforeach()

build_against_package("${prefix}" "${SOURCE_DIR}" "${WORK_DIR}/build")

file(GLOB suite "${WORK_DIR}/build/consumer_suite" "${WORK_DIR}/build/consumer_suite.exe")
file(GLOB duplicate "${WORK_DIR}/build/consumer_duplicate"
     "${WORK_DIR}/build/consumer_duplicate.exe")
run(${emulator} ${suite})
if(NOT output MATCHES "test result: ok\\. 14 passed; 0 failed; 2 ignored")
    message(FATAL_ERROR "the consumer's suite did not pass:\n${output}")
endif()

# The cases of both files, sorted by name, each at the line and column of its registration
# (where the macro's name is written, with g++).
set(expected
    "a name<semicolon> with [odd] parts::x|first.cpp|6"
    "alpha::first|second.cpp|8"
    "bench::adds|second.cpp|9"
    "db::reads|tagged.cpp|6"
    "db::writes|tagged.cpp|7"
    "env::fails_when_asked|second.cpp|11"
    "fixture::greets|second.cpp|7"
    "rows/0|first.cpp|7" "rows/1|first.cpp|7" "rows/2|first.cpp|7"
    "sections|tagged.cpp|10"
    "skip::at_run_time|tagged.cpp|8"
    "slow::ignored|second.cpp|10"
    "typed<int>|tagged.cpp|9" "typed<std::string>|tagged.cpp|9"
    "zeta::last|first.cpp|5")
function(listed out)
    run(${CMAKE_COMMAND} -E env VERDICT_UNSTABLE=1 ${ARGN} ${emulator} ${suite} --list
        -Z unstable-options --format json)
    string(REPLACE ";" "\\;" output "${output}")
    string(REPLACE "\n" ";" lines "${output}")
    set(found)
    foreach(line IN LISTS lines)
        if(line MATCHES "\"discovered\"")
            string(JSON name GET "${line}" name)
            string(JSON path GET "${line}" source_path)
            string(JSON row GET "${line}" start_line)
            string(JSON column GET "${line}" start_col)
            # Kept out of the list that holds them.
            string(REPLACE ";" "<semicolon>" name "${name}")
            if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT column EQUAL 1)
                message(FATAL_ERROR "${name} is listed at column ${column}, not 1")
            endif()
            list(APPEND found "${name}|${path}|${row}")
        endif()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()
listed(all)
if(NOT all STREQUAL expected)
    message(FATAL_ERROR "the listing is\n  ${all}\nnot\n  ${expected}")
endif()

# Two shards list every case once between them.
listed(first TEST_TOTAL_SHARDS=2 TEST_SHARD_INDEX=0)
listed(second TEST_TOTAL_SHARDS=2 TEST_SHARD_INDEX=1)
set(both ${first} ${second})
list(SORT both)
if(NOT both STREQUAL expected)
    message(FATAL_ERROR "the shards list\n  ${first}\nand\n  ${second}")
endif()

# A name given twice stops the suite before anything runs.
execute_process(COMMAND ${emulator} ${duplicate} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT status EQUAL 101 OR NOT err MATCHES "two cases are named \"zeta::last\": at duplicate\\.cpp:3:1 and at first\\.cpp:5:1")
    message(FATAL_ERROR "a duplicated name gave status ${status}:\n${out}\n${err}")
endif()

# Each case is a CTest test of its own, by its exact name, and CTest's JUnit document gives each its
# real outcome: an ignored case is disabled (not run), a failing one failed.
run(${CMAKE_CTEST_COMMAND} --test-dir "${WORK_DIR}/build" --output-on-failure
    --output-junit "${WORK_DIR}/ctest.xml")
execute_process(COMMAND ${CMAKE_COMMAND} -E env CONSUMER_FAIL=1
                ${CMAKE_CTEST_COMMAND} --test-dir "${WORK_DIR}/build"
                --output-junit "${WORK_DIR}/ctest-failing.xml" OUTPUT_QUIET ERROR_QUIET)
file(READ "${WORK_DIR}/ctest.xml" junit)
file(READ "${WORK_DIR}/ctest-failing.xml" failing)
foreach(check "junit|slow::ignored\"[^>]*status=\"disabled\""
              "junit|skip::at_run_time\"[^>]*status=\"notrun\""
              "failing|skip::at_run_time\"[^>]*status=\"run\""
              "junit|alpha::first\"[^>]*status=\"run\""
              "failing|env::fails_when_asked\"[^>]*status=\"fail\""
              "failing|zeta::last\"[^>]*status=\"run\"")
    string(REPLACE "|" ";" parts "${check}")
    list(GET parts 0 document)
    list(GET parts 1 pattern)
    if(NOT "${${document}}" MATCHES "${pattern}")
        message(FATAL_ERROR "CTest's JUnit document has no match for ${pattern}:\n${${document}}")
    endif()
endforeach()
run(${CMAKE_CTEST_COMMAND} --test-dir "${WORK_DIR}/build" -N)
foreach(name "alpha::first" "a name; with [odd] parts::x" "rows/2" "slow::ignored (Disabled)")
    string(FIND "${output}" ": ${name}\n" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "ctest does not list \"${name}\":\n${output}")
    endif()
endforeach()

# A case's tags are its CTest labels: -L runs exactly the cases tagged so.
run(${CMAKE_CTEST_COMMAND} --test-dir "${WORK_DIR}/build" -L slow --output-junit
    "${WORK_DIR}/ctest-slow.xml")
run(${CMAKE_CTEST_COMMAND} --test-dir "${WORK_DIR}/build" -L db --output-junit
    "${WORK_DIR}/ctest-db.xml")
foreach(label_run "slow|db::writes" "db|db::reads|db::writes")
    string(REPLACE "|" ";" expected_names "${label_run}")
    list(POP_FRONT expected_names label)
    file(READ "${WORK_DIR}/ctest-${label}.xml" document)
    string(REGEX MATCHALL "<testcase name=\"[^\"]*\"" cases "${document}")
    list(TRANSFORM cases REPLACE "<testcase name=\"([^\"]*)\"" "\\1")
    list(SORT cases)
    if(NOT cases STREQUAL expected_names)
        message(FATAL_ERROR "ctest -L ${label} ran ${cases}, not ${expected_names}")
    endif()
endforeach()

# The GoogleTest suite on the front: GoogleTest's listing, console and statuses.
file(GLOB front "${WORK_DIR}/build/consumer_gtest" "${WORK_DIR}/build/consumer_gtest.exe")
run(${emulator} ${front} --gtest_list_tests)
if(NOT output STREQUAL "Counter.\n  StartsAtOne\nPlain.\n  FailsWhenAsked\n")
    message(FATAL_ERROR "the GoogleTest suite lists:\n${output}")
endif()
run(${emulator} ${front})
if(NOT output MATCHES "\\[==========\\] 2 tests from 2 test suites ran\\. \\([0-9]+ ms total\\)\n\\[  PASSED  \\] 2 tests\\.\n")
    message(FATAL_ERROR "the GoogleTest suite did not pass:\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env CONSUMER_FAIL=1 ${emulator} ${front}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT out MATCHES "\\[  FAILED  \\] Plain\\.FailsWhenAsked \\(")
    message(FATAL_ERROR "the failing GoogleTest suite gave status ${status}:\n${out}\n${err}")
endif()
