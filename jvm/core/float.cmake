# Software floating point and the math kernels: the VM's float and double
# arithmetic on bit patterns, independent of the host's floating-point unit.
add_library(jvm_float STATIC
    ${CMAKE_CURRENT_LIST_DIR}/SoftFloat.cpp
)
target_include_directories(jvm_float PUBLIC ${PROJECT_SOURCE_DIR})

tarnel_add_test(jvm_float_soft_float_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/test/float_soft_float_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test/float_random_test.cpp
    LIBS jvm_float)
