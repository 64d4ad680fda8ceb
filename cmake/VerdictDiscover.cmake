# verdict_discover_cases(TARGET [ENVIRONMENT NAME=VALUE...] [LABELS LABEL...])
#
# After TARGET is built, asks it for its cases and registers one CTest test per case, run as
# `TARGET --exact NAME` with the given environment and labels, and the case's tags as labels too.
# Ignored cases are registered disabled, and a case that skips itself shows as not run. The
# listing goes through the target's cross-compiling emulator when it has one. Until TARGET is
# built, CTest has one failing test in place of its cases, TARGET_NOT_BUILT, and runs the
# others.
set(_verdict_discover_script ${CMAKE_CURRENT_LIST_DIR}/VerdictDiscoverCases.cmake)

function(verdict_discover_cases target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ENVIRONMENT;LABELS")
    set(cases_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_cases.cmake")
    get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
    if(NOT emulator AND CMAKE_CROSSCOMPILING)
        set(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
    # Lists travel to the script with "|" between their items, since ";" would split them here.
    string(REPLACE ";" "|" emulator_arg "${emulator}")
    string(REPLACE ";" "|" environment_arg "${arg_ENVIRONMENT}")
    string(REPLACE ";" "|" labels_arg "${arg_LABELS}")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND}
            "-DTARGET_FILE=$<TARGET_FILE:${target}>"
            "-DEMULATOR=${emulator_arg}"
            "-DENVIRONMENT=${environment_arg}"
            "-DLABELS=${labels_arg}"
            "-DOUTPUT=${cases_file}"
            -P "${_verdict_discover_script}"
        BYPRODUCTS "${cases_file}"
        COMMENT "Listing the cases of ${target}"
        VERBATIM)
    # CTest reads the cases through this file, which stands in for them while the target has
    # never been built: a missing include would stop CTest before any test of the directory.
    set(not_built "${target}_NOT_BUILT")
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
    file(WRITE "${include_file}"
        "# Written by verdict_discover_cases; do not edit.\n"
        "if(EXISTS [==[${cases_file}]==])\n"
        "    include([==[${cases_file}]==])\n"
        "else()\n"
        "    add_test([==[${not_built}]==] [==[${CMAKE_COMMAND}]==] -E echo\n"
        "             [==[${target} is not built: build it, then run ctest again]==])\n"
        "    set_tests_properties([==[${not_built}]==] PROPERTIES WILL_FAIL TRUE)\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
