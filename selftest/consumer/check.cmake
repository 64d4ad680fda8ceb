# Installs the runner from BUILD_DIR into a fresh prefix under WORK_DIR, then configures, builds
# and runs the consumer project against it, and its discovered CTest tests.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... [-DTOOLCHAIN=...] [-DEMULATOR=a|b]
#         [-DCOMPILER=...] [-DCXX_FLAGS=...] [-DLINKER_FLAGS=...] -P check.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed (${status}):\n${out}\n${err}")
    endif()
    set(output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
set(configure -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G Ninja
    "-Dverdict_DIR=${prefix}/lib/cmake/verdict")
if(TOOLCHAIN)
    list(APPEND configure "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
else()
    list(APPEND configure "-DCMAKE_CXX_COMPILER=${COMPILER}")
endif()
# Built the way the runner was (a sanitizer build needs its runtime in the consumer too).
list(APPEND configure "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run(${CMAKE_COMMAND} ${configure})
run(${CMAKE_COMMAND} --build "${WORK_DIR}/build")

string(REPLACE "|" ";" emulator "${EMULATOR}")
file(GLOB suite "${WORK_DIR}/build/consumer_suite" "${WORK_DIR}/build/consumer_suite.exe")
run(${emulator} ${suite})
if(NOT output MATCHES "test result: ok\\. 2 passed; 0 failed")
    message(FATAL_ERROR "the consumer's suite did not pass:\n${output}")
endif()

# Each case is a CTest test of its own, by its exact name.
run(${CMAKE_CTEST_COMMAND} --test-dir "${WORK_DIR}/build" --output-on-failure)
run(${CMAKE_CTEST_COMMAND} --test-dir "${WORK_DIR}/build" -N)
foreach(name "adds" "a name; with [odd] parts::x")
    string(FIND "${output}" ": ${name}\n" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "ctest does not list \"${name}\":\n${output}")
    endif()
endforeach()
