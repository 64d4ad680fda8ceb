# What the package checks share: running a command that must succeed, and installing the runner
# from BUILD_DIR into a fresh prefix and building a project against it the way the runner was
# built (a sanitizer build needs its runtime in the consumer too). Reads BUILD_DIR, TOOLCHAIN,
# COMPILER, CXX_FLAGS, LINKER_FLAGS and EMULATOR; sets `emulator` to the command list that runs
# the built programs.

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed (${status}):\n${out}\n${err}")
    endif()
    set(output "${out}" PARENT_SCOPE)
endfunction()

function(install_package prefix)
    run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
endfunction()

# build_against_package(PREFIX SOURCE BUILD [SETTING...] [TARGET NAME]): the SETTINGs (-D...)
# come after, and so override, the build's own; TARGET builds that target alone.
function(build_against_package prefix source build)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "TARGET" "")
    set(configure -S "${source}" -B "${build}" -G Ninja "-Dverdict_DIR=${prefix}/lib/cmake/verdict")
    if(TOOLCHAIN)
        list(APPEND configure "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
    else()
        list(APPEND configure "-DCMAKE_CXX_COMPILER=${COMPILER}")
    endif()
    list(APPEND configure "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
    run(${CMAKE_COMMAND} ${configure} ${arg_UNPARSED_ARGUMENTS})
    if(arg_TARGET)
        run(${CMAKE_COMMAND} --build "${build}" --target "${arg_TARGET}")
    else()
        run(${CMAKE_COMMAND} --build "${build}")
    endif()
endfunction()

string(REPLACE "|" ";" emulator "${EMULATOR}")
