# Run by verdict_discover_cases after a build: lists a suite's cases and writes the CTest file
# that registers them. Names are written as bracket arguments, so spaces, brackets, semicolons
# and "::" in them arrive unchanged.

string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" environment "${ENVIRONMENT}")
string(REPLACE "|" ";" labels "${LABELS}")

# The JSON listing also tells which cases are ignored; it needs the unstable options. The same
# listing writes each case's tags to a file of its own, named relative to the directory it runs
# in, so that a program under an emulator finds it too.
get_filename_component(output_directory "${OUTPUT}" DIRECTORY)
get_filename_component(tags_name "${OUTPUT}" NAME_WE)
set(tags_name "${tags_name}_tags.json")
file(REMOVE "${output_directory}/${tags_name}")
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env VERDICT_UNSTABLE=1 VERDICT_TAGS_FILE=${tags_name}
            ${emulator} "${TARGET_FILE}" --list -Z unstable-options --format json
    WORKING_DIRECTORY "${output_directory}"
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "Listing the cases of ${TARGET_FILE} failed (${status}):\n${errors}")
endif()
set(tag_lines "")
if(EXISTS "${output_directory}/${tags_name}")
    file(READ "${output_directory}/${tags_name}" tag_lines)
    file(REMOVE "${output_directory}/${tags_name}")
endif()

# A bracket argument whose delimiter the text does not hold.
function(bracket text out)
    set(equals "=")
    while(text MATCHES "]${equals}]")
        string(APPEND equals "=")
    endwhile()
    set(${out} "[${equals}[${text}]${equals}]" PARENT_SCOPE)
endfunction()

set(command "")
foreach(part IN LISTS emulator)
    bracket("${part}" quoted)
    string(APPEND command " ${quoted}")
endforeach()
bracket("${TARGET_FILE}" quoted_target)
string(APPEND command " ${quoted_target}")

# A case that skips itself at run time ends a run of it alone with this summary: CTest shows it
# as not run. The semicolons are matched by "." since a ";" would split the property's list.
set(properties " SKIP_REGULAR_EXPRESSION [[test result: ok\\. 0 passed. 0 failed. 1 ignored.]]")
if(environment)
    string(JOIN ";" joined ${environment})
    bracket("${joined}" quoted_environment)
    string(APPEND properties " ENVIRONMENT ${quoted_environment}")
endif()

set(content "# Written by verdict_discover_cases; do not edit.\n")
# The listing is read line by line by position: as a CMake list, ";" in names would split it.
string(LENGTH "${listing}" remaining)
while(remaining GREATER 0)
    string(FIND "${listing}" "\n" end)
    if(end EQUAL -1)
        set(line "${listing}")
        set(listing "")
    else()
        string(SUBSTRING "${listing}" 0 ${end} line)
        math(EXPR next "${end} + 1")
        string(SUBSTRING "${listing}" ${next} -1 listing)
    endif()
    string(LENGTH "${listing}" remaining)
    string(JSON event ERROR_VARIABLE not_json GET "${line}" event)
    if(not_json OR NOT event STREQUAL "discovered")
        continue()
    endif()
    string(JSON name GET "${line}" name)
    string(JSON ignored GET "${line}" ignore)
    # The tags file holds a line for each listed case, in the listing's order.
    string(FIND "${tag_lines}" "\n" tag_end)
    set(case_labels ${labels})
    if(NOT tag_end EQUAL -1)
        string(SUBSTRING "${tag_lines}" 0 ${tag_end} tag_line)
        math(EXPR tag_next "${tag_end} + 1")
        string(SUBSTRING "${tag_lines}" ${tag_next} -1 tag_lines)
        string(JSON tagged_name GET "${tag_line}" name)
        if(NOT tagged_name STREQUAL name)
            message(FATAL_ERROR "The tags of ${TARGET_FILE} name ${tagged_name}, not ${name}")
        endif()
        string(JSON tags GET "${tag_line}" tags)
        list(APPEND case_labels ${tags})
    endif()
    bracket("${name}" quoted_name)
    string(APPEND content "add_test(${quoted_name}${command} --exact ${quoted_name})\n")
    set(case_properties "${properties}")
    if(case_labels)
        string(JOIN ";" joined ${case_labels})
        bracket("${joined}" quoted_labels)
        string(APPEND case_properties " LABELS ${quoted_labels}")
    endif()
    if(ignored)
        string(APPEND case_properties " DISABLED TRUE")
    endif()
    string(APPEND content "set_tests_properties(${quoted_name} PROPERTIES${case_properties})\n")
endwhile()
file(WRITE "${OUTPUT}" "${content}")
