# The Unicode 3.2 character data of the graphics and text library: the
# tables are written at build time from Python's UCD 3.2 and Debian's
# UnicodeData.txt (package unicode-data) by tools/unicodetables.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(TARNEL_UNICODE_DATA /usr/share/unicode/UnicodeData.txt CACHE FILEPATH "UnicodeData.txt of the unicode-data package")
set(JVM_UNICODE_TABLES ${CMAKE_CURRENT_BINARY_DIR}/generated/UnicodeTables.cpp)
add_custom_command(
    OUTPUT ${JVM_UNICODE_TABLES}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/unicodetables/unicode_tables.py
            ${TARNEL_UNICODE_DATA} ${JVM_UNICODE_TABLES}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/unicodetables/unicode_tables.py ${TARNEL_UNICODE_DATA}
    COMMENT "Writing the Unicode character tables"
    VERBATIM)
if(NOT TARGET jvm_graphics)
    add_library(jvm_graphics STATIC)
endif()
target_sources(jvm_graphics PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnicodeData.cpp ${JVM_UNICODE_TABLES})
target_include_directories(jvm_graphics PUBLIC ${PROJECT_SOURCE_DIR})
set_target_properties(jvm_graphics PROPERTIES CXX_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)

tarnel_add_test(jvm_graphics_unicode_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/UnicodeDataTest.cpp
    LIBS jvm_graphics)
