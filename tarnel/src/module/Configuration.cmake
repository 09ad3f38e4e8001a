# Configuration files, the command line and settings: the XML readers of the
# definition, settings and profile files, the command-line table and its
# help pages, the configuration load and the settings writer. Included from
# this folder's CMakeLists.txt.
#
# XML is read through wxWidgets' XML documents (base and xml components
# only; no window system needed).
find_package(wxWidgets REQUIRED COMPONENTS base xml)
if(NOT TARGET tarnel_wx_xml)
    add_library(tarnel_wx_xml INTERFACE)
    target_include_directories(tarnel_wx_xml SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
    target_compile_definitions(tarnel_wx_xml INTERFACE ${wxWidgets_DEFINITIONS})
    target_compile_options(tarnel_wx_xml INTERFACE ${wxWidgets_CXX_FLAGS})
    target_link_libraries(tarnel_wx_xml INTERFACE ${wxWidgets_LIBRARIES})
endif()

# The units themselves are picked up by this folder's glob.
target_link_libraries(tarnel_module PUBLIC tarnel_wx_xml)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test/ConfigurationTests.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/test/ConfigurationTests.cmake)
endif()
