# Run by verdict_discover_cases after a build: lists a suite's cases and writes the CTest file
# that registers them. Names are written as bracket arguments, so spaces, brackets, semicolons
# and "::" in them arrive unchanged.

string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" environment "${ENVIRONMENT}")
string(REPLACE "|" ";" labels "${LABELS}")

# The JSON listing also tells which cases are ignored; it needs the unstable options.
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env VERDICT_UNSTABLE=1
            ${emulator} "${TARGET_FILE}" --list -Z unstable-options --format json
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "Listing the cases of ${TARGET_FILE} failed (${status}):\n${errors}")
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

set(properties "")
if(environment)
    string(JOIN ";" joined ${environment})
    bracket("${joined}" quoted_environment)
    string(APPEND properties " ENVIRONMENT ${quoted_environment}")
endif()
if(labels)
    string(JOIN ";" joined ${labels})
    bracket("${joined}" quoted_labels)
    string(APPEND properties " LABELS ${quoted_labels}")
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
    bracket("${name}" quoted_name)
    string(APPEND content "add_test(${quoted_name}${command} --exact ${quoted_name})\n")
    set(case_properties "${properties}")
    if(ignored)
        string(APPEND case_properties " DISABLED TRUE")
    endif()
    if(case_properties)
        string(APPEND content "set_tests_properties(${quoted_name} PROPERTIES${case_properties})\n")
    endif()
endwhile()
file(WRITE "${OUTPUT}" "${content}")
