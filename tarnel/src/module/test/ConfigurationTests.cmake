# Tests of the configuration readers, included from ../Configuration.cmake.
# The command-line table is built once per process, so the command line has
# a test program of its own.
set(TARNEL_CONFIG_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(tarnel_config_testing STATIC ${TARNEL_CONFIG_TEST_DIR}/ConfigTestSupport.cpp)
target_link_libraries(tarnel_config_testing PUBLIC tarnel_util_testing)

tarnel_add_test(module_config_test
    SOURCES
        ${TARNEL_CONFIG_TEST_DIR}/NodeInfoTest.cpp
        ${TARNEL_CONFIG_TEST_DIR}/OptionDefinitionsTest.cpp
        ${TARNEL_CONFIG_TEST_DIR}/OptionValuesTest.cpp
        ${TARNEL_CONFIG_TEST_DIR}/ModuleInfoLoaderTest.cpp
        ${TARNEL_CONFIG_TEST_DIR}/SettingsWriterTest.cpp
    LIBS tarnel_config_testing)

tarnel_add_test(module_command_line_test
    SOURCES ${TARNEL_CONFIG_TEST_DIR}/CommandLineTest.cpp
    LIBS tarnel_config_testing)

# Fuzz driver for the command line and the settings and definition readers;
# a short random run is part of the tests. With clang: clang++
# -fsanitize=fuzzer -DTARNEL_LIBFUZZER builds the same file as a libFuzzer
# target.
add_executable(module_config_fuzz ${TARNEL_CONFIG_TEST_DIR}/fuzz/ConfigFuzz.cpp)
target_link_libraries(module_config_fuzz PRIVATE tarnel_util tarnel_fuzz_main)
add_test(NAME module_config_fuzz_smoke COMMAND module_config_fuzz --random 3000)
