# Project-wide build rules: warnings as errors in our code, the sanitizer
# configuration, and the helpers every subsystem uses to declare its tests.

option(TARNEL_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

add_compile_options(-Wall -Wextra -Werror)

# Debug information: line tables by default. They are what backtraces,
# sanitizer reports and profilers read; the full information (variables and
# types) makes the optimised objects four times larger and costs a third of
# their compile time. TARNEL_FULL_DEBUG_INFO=ON gives a debugger everything.
option(TARNEL_FULL_DEBUG_INFO "Compile with full debug information (-g) instead of line tables (-g1)" OFF)
if(NOT TARNEL_FULL_DEBUG_INFO)
    foreach(lang C CXX)
        foreach(config DEBUG RELWITHDEBINFO)
            string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_${lang}_FLAGS_${config} "${CMAKE_${lang}_FLAGS_${config}}")
        endforeach()
    endforeach()
endif()

# The optimised builds link with lld when the toolchain has it: the test
# programs are many and large, and lld links them several times faster than
# the default linker. Unoptimised builds keep the default linker: there each
# object carries its own copies of the inline functions it uses, and lld,
# which looks for a symbol in every archive of the command line, can take
# such a copy from an archive member whose other references the program
# never needed (the default linker reads the archives once, in order).
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" TARNEL_HAVE_LLD)
if(TARNEL_HAVE_LLD)
    add_link_options($<$<NOT:$<CONFIG:Debug>>:-fuse-ld=lld>)
endif()

# Unoptimised builds pack their relative relocations (DT_RELR, glibc 2.36):
# under the sanitizers every instrumented global and every check's source
# record holds pointers, and their relocation entries, 24 bytes each, made up
# a third of each sanitizer test program on disk.
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" TARNEL_HAVE_PACKED_RELOCS)
if(TARNEL_HAVE_PACKED_RELOCS)
    add_link_options($<$<CONFIG:Debug>:-Wl,-z,pack-relative-relocs>)
endif()

if(TARNEL_SANITIZE)
    set(TARNEL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_compile_options(${TARNEL_SANITIZER_FLAGS})
    add_link_options(${TARNEL_SANITIZER_FLAGS})
    add_compile_definitions(TARNEL_SANITIZE=1)
endif()

# The libFuzzer build: every fuzz driver of the project (each links
# tarnel_fuzz_main, see tools/fuzz) becomes a libFuzzer target, and all code
# is compiled with the coverage the engine steers by. Clang only; configure a
# build folder of its own, e.g.
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DTARNEL_LIBFUZZER=ON
#   cmake --build build-fuzz --target tarnel_fuzz_targets
# Such a build is for running the drivers: its shared libraries leave the
# coverage hooks to the program that loads them.
option(TARNEL_LIBFUZZER "Build every fuzz driver as a libFuzzer target (clang only)" OFF)
if(TARNEL_LIBFUZZER)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "TARNEL_LIBFUZZER needs clang (-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
    endif()
    # Warnings stay errors in the g++ builds that CI runs; clang's own extra
    # warnings do not stop a fuzzing build.
    add_compile_options(-fsanitize=fuzzer-no-link -Wno-error)
    add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-fsanitize=fuzzer-no-link>)
endif()

# Default per-test timeout in seconds; a test that needs longer sets its own.
set(TARNEL_TEST_TIMEOUT 300)

# Relative costs of the test programs whose cases run longest (the hard
# test mode's collections, power cuts at every write, the simulator under a
# display): ctest starts costlier tests first, so that a run in a fresh
# build, which has no timings of an earlier run, does not end waiting for
# a long case that started last.
set(TARNEL_COST_LONG 100)
set(TARNEL_COST_END_TO_END 20)

# Leak checking. The tests of a directory that sets TARNEL_TEST_LEAK_CHECKS
# (and of its subdirectories) run with LeakSanitizer on in the sanitizer
# build, whatever ASAN_OPTIONS the run gives otherwise: the option is
# appended, and the last one of a name wins. tarnel_leak_check_properties
# gives the test properties that do it (none where the variable is not set):
# tarnel_add_test adds them to its cases, other case discoveries pass them
# on, and the directory's plain tests (add_test) get them when the directory
# has been read.
set(TARNEL_LEAK_CHECK_OPTION "ASAN_OPTIONS=string_append::detect_leaks=1")
function(tarnel_leak_check_properties out)
    if(TARNEL_TEST_LEAK_CHECKS)
        set(${out} ENVIRONMENT_MODIFICATION "${TARNEL_LEAK_CHECK_OPTION}" PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

function(tarnel_leak_check_plain_tests)
    get_property(tests DIRECTORY PROPERTY TESTS)
    if(TARNEL_TEST_LEAK_CHECKS AND tests)
        set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT_MODIFICATION "${TARNEL_LEAK_CHECK_OPTION}")
    endif()
endfunction()

# Test programs compile their own sources in batches (unity builds): each
# batch is one compile that reads GoogleTest, the standard library and the
# project's headers once for several test files, and makes their shared
# inline and template code once. The test files of one program therefore
# share a scope: their file-local helpers need names of their own.
# TARNEL_UNITY_TESTS=OFF compiles every test file on its own again.
option(TARNEL_UNITY_TESTS "Compile the test programs' sources in batches" ON)
set(TARNEL_UNITY_TEST_BATCH 8 CACHE STRING "Test files per batch of a test program's unity build")
# A program of one test file gains nothing, and is left as it is: the choice
# is made when its directory has been read, with all its sources added.
function(tarnel_batch_test_sources target)
    if(TARNEL_UNITY_TESTS)
        # (the deferred call's arguments are read when it runs: the name goes in as text)
        cmake_language(EVAL CODE "cmake_language(DEFER CALL tarnel_batch_several_test_sources [[${target}]])")
    endif()
endfunction()

function(tarnel_batch_several_test_sources target)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    list(LENGTH sources count)
    if(count GREATER 1)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TARNEL_UNITY_TEST_BATCH})
    endif()
endfunction()

# tarnel_test_sources_alone(<files...>): test files of this directory that
# are compiled on their own, outside the batches: those whose fixture (a
# class with external linkage) holds or derives from a type of the file's own
# namespace, which the compiler reports in a batch, where the file is read as
# a header; and those that are variants of one another, with the same
# file-local tables and helpers.
function(tarnel_test_sources_alone)
    set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# tarnel_add_test(<name> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>]
#                 [LOCKS <resources...>] [COST <n>])
#
# Builds a GoogleTest executable and registers its cases with CTest. Cases
# are discovered when the tests run (not at build time), so a build never
# runs test code.
function(tarnel_add_test name)
    cmake_parse_arguments(T "" "COST" "SOURCES;LIBS;ENV;LOCKS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    # What a test program compiles itself (its cases and fixtures) needs no
    # full optimisation: in the optimised builds it compiles at -O1, a fifth
    # less compile time for more than half of the tree's units, while the
    # libraries under test keep their level.
    target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
    tarnel_batch_test_sources(${name})
    set(props TIMEOUT ${TARNEL_TEST_TIMEOUT})
    if(T_COST)
        list(APPEND props COST ${T_COST})
    endif()
    tarnel_leak_check_properties(leaks)
    list(APPEND props ${leaks})
    get_property(deferred DIRECTORY PROPERTY TARNEL_LEAK_CHECKS_DEFERRED)
    if(TARNEL_TEST_LEAK_CHECKS AND NOT deferred)
        set_property(DIRECTORY PROPERTY TARNEL_LEAK_CHECKS_DEFERRED ON)
        cmake_language(DEFER CALL tarnel_leak_check_plain_tests)
    endif()
    if(T_ENV)
        list(APPEND props ENVIRONMENT "${T_ENV}")
    endif()
    # LOCKS names shared resources (the display's clipboard, say) that the
    # test's cases use: ctest runs no two tests holding one lock at a time.
    if(T_LOCKS)
        list(APPEND props RESOURCE_LOCK "${T_LOCKS}")
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES ${props})
endfunction()

# Deliverables (the program, the shared libraries and the launchers) all go
# into one folder, as they are installed side by side: the simulator finds
# "tarnel.dat" and the libraries it loads beside its own binary.
set(TARNEL_BIN_DIR ${CMAKE_BINARY_DIR}/bin)

# A handheld library of the tests and benchmarks: a shared C library with
# hidden symbols that reaches the simulator through its exports, built from
# the given sources with the given compile definitions (after DEFINITIONS).
function(tarnel_add_handheld_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEFINITIONS")
    add_library(${name} SHARED ${arg_UNPARSED_ARGUMENTS})
    set_target_properties(${name} PROPERTIES C_VISIBILITY_PRESET hidden)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
    target_link_libraries(${name} PRIVATE tarnel_export_header)
endfunction()

function(tarnel_deliverable target)
    set_target_properties(${target} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${TARNEL_BIN_DIR}
        LIBRARY_OUTPUT_DIRECTORY ${TARNEL_BIN_DIR})
endfunction()

# tarnel_wx_library(<name> <component...>): an interface target carrying
# wxWidgets with the given components (include folders as system headers, so
# that warnings as errors stay on our own code). Each is made once, here or
# at its first use; later calls with the same name do nothing.
function(tarnel_wx_library name)
    if(TARGET ${name})
        return()
    endif()
    find_package(wxWidgets REQUIRED COMPONENTS ${ARGN})
    add_library(${name} INTERFACE)
    target_include_directories(${name} SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
    target_compile_definitions(${name} INTERFACE ${wxWidgets_DEFINITIONS})
    target_compile_options(${name} INTERFACE ${wxWidgets_CXX_FLAGS})
    target_link_libraries(${name} INTERFACE ${wxWidgets_LIBRARIES})
endfunction()

# The account that builds the program: the product's identity and the
# session record of the debug-print log name it.
if(DEFINED ENV{USER} AND NOT "$ENV{USER}" STREQUAL "")
    set(TARNEL_BUILD_USER "$ENV{USER}")
else()
    set(TARNEL_BUILD_USER "tarnel")
endif()
