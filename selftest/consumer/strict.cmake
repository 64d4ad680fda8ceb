# Installs the runner from BUILD_DIR into a fresh prefix under WORK_DIR, then builds the strict
# consumer (strict/) against it with each compiler at -O0 and at -O2, warnings as errors, and runs
# each suite it links; and checks that each compiler's first word on a header a suite includes,
# compiled for C++17, is that the runner needs C++20.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DCOMPILERS=a|b [-DTOOLCHAIN=...]
#         [-DEMULATOR=a|b] [-DCOMPILER=...] [-DCXX_FLAGS=...] [-DLINKER_FLAGS=...] -P strict.cmake
# COMPILER is the one the package was built with, with CXX_FLAGS and LINKER_FLAGS (a sanitizer
# build's); another of COMPILERS only compiles against it when those flags would have to go along.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

include("${CMAKE_CURRENT_LIST_DIR}/package.cmake")

install_package("${prefix}")
string(REPLACE "|" ";" compilers "${COMPILERS}")
if(NOT TOOLCHAIN)
    file(REAL_PATH "${COMPILER}" package_compiler)
endif()
foreach(compiler IN LISTS compilers)
    if(compiler MATCHES "^(.*)-NOTFOUND$")
        message(FATAL_ERROR "the strict check needs ${CMAKE_MATCH_1}, which the build did not find")
    endif()
    get_filename_component(compiler_name "${compiler}" NAME)
    foreach(header verdict.hpp matchers.hpp)
        set(probe "${WORK_DIR}/cxx17-${header}.cpp")
        file(WRITE "${probe}" "#include <verdict/${header}>\n")
        execute_process(COMMAND "${compiler}" -std=c++17 -fsyntax-only "-I${prefix}/include"
                                "${probe}"
                        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
        string(REGEX MATCH "[^\n]*error:[^\n]*" first_error "${err}")
        if(status EQUAL 0 OR NOT first_error MATCHES "verdict needs C\\+\\+20")
            message(FATAL_ERROR "${compiler_name} -std=c++17 on <verdict/${header}> gave status "
                                "${status}, first saying\n  ${first_error}\n${out}${err}")
        endif()
    endforeach()
    set(own_compiler FALSE)
    if(TOOLCHAIN)
        set(own_compiler TRUE)
    else()
        file(REAL_PATH "${compiler}" real_compiler)
        if(real_compiler STREQUAL package_compiler)
            set(own_compiler TRUE)
        endif()
    endif()
    foreach(level O0 O2)
        set(build "${WORK_DIR}/${compiler_name}-${level}")
        if(own_compiler)
            set(flags "${CXX_FLAGS} -${level}")
            set(link_flags "${LINKER_FLAGS}")
        else()
            set(flags "-${level}")
            set(link_flags "")
        endif()
        set(settings "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${link_flags}")
        if(NOT TOOLCHAIN)
            list(APPEND settings "-DCMAKE_CXX_COMPILER=${compiler}")
        endif()
        if(own_compiler OR NOT CXX_FLAGS MATCHES "-fsanitize")
            build_against_package("${prefix}" "${SOURCE_DIR}/strict" "${build}" ${settings})
            file(GLOB suite "${build}/strict_suite" "${build}/strict_suite.exe")
            run(${emulator} ${suite})
            if(NOT output MATCHES "test result: ok\\. 27 passed; 0 failed; 4 ignored")
                message(FATAL_ERROR "the strict suite (${compiler_name} -${level}) did not pass:\n"
                                    "${output}")
            endif()
        else()
            # Objects of another compiler do not link with a sanitizer's runtime of this one.
            build_against_package("${prefix}" "${SOURCE_DIR}/strict" "${build}" ${settings}
                                  TARGET strict_objects)
        endif()
    endforeach()
endforeach()
