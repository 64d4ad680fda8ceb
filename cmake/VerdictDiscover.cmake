# verdict_discover_cases(TARGET [ENVIRONMENT NAME=VALUE...] [LABELS LABEL...])
#
# After TARGET is built, asks it for its cases and registers one CTest test per case, run as
# `TARGET --exact NAME` with the given environment and labels, and the case's tags as labels too.
# Ignored cases are registered disabled, and a case that skips itself shows as not run. The
# listing goes through the target's cross-compiling emulator when it has one.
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
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${cases_file}")
endfunction()
