# The shape shared by the subsystem libraries above the kernel (audio, input,
# network, peripheral): a static library of every .cpp file in the calling
# folder, headers included as "<folder>/<Unit>.h", built on tarnel_kernel,
# with the folder's tests when it has them. Sources are globbed so that a new
# unit is built without listing it. Their units register event classes from
# static initialisers, so programs link such a library whole
# ($<LINK_LIBRARY:WHOLE_ARCHIVE,<name>>).
include_guard(GLOBAL)

function(tarnel_add_subsystem_library name)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
    target_link_libraries(${name} PUBLIC tarnel_kernel)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/test/CMakeLists.txt)
        add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/test)
    endif()
endfunction()
