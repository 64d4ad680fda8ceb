# Installs the runner from BUILD_DIR into a fresh prefix under WORK_DIR, builds the project in
# SOURCE_DIR (selftest/gtest_compare: GoogleTest's samples and tests from GOOGLETEST_DIR, each
# against GoogleTest and against the package's front) and compares each pair with the script
# CHECK, run by PYTHON. Where it can check nothing it says "gtest_front.samples skipped: REASON"
# and ends: SKIP_REASON given, or no GoogleTest sources in GOOGLETEST_DIR.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DGOOGLETEST_DIR=... -DPYTHON=...
#         -DCHECK=... [-DSKIP_REASON=...] [-DCOMPILER=...] [-DCXX_FLAGS=...]
#         [-DLINKER_FLAGS=...] -P gtest_front.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SKIP_REASON AND NOT EXISTS "${GOOGLETEST_DIR}/samples/sample1_unittest.cc")
    set(SKIP_REASON "GoogleTest's sources are not in ${GOOGLETEST_DIR} (Debian's googletest)")
endif()
if(SKIP_REASON)
    message("gtest_front.samples skipped: ${SKIP_REASON}")
    return()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

include("${CMAKE_CURRENT_LIST_DIR}/package.cmake")

install_package("${prefix}")
build_against_package("${prefix}" "${SOURCE_DIR}" "${WORK_DIR}/build"
                      "-DGOOGLETEST_DIR=${GOOGLETEST_DIR}")
execute_process(COMMAND "${PYTHON}" "${CHECK}" "${WORK_DIR}/build/compared.txt"
                        "${WORK_DIR}/runs"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "GoogleTest's samples and tests behave differently on the front (above)")
endif()
