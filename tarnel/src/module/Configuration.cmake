# Configuration files, the command line and settings: the XML readers of the
# definition, settings and profile files, the command-line table and its
# help pages, the configuration load and the settings writer. Included from
# this folder's CMakeLists.txt.
#
# XML is read through wxWidgets' XML documents (base and xml components
# only; no window system needed).
tarnel_wx_library(tarnel_wx_xml base xml)

# The units themselves are picked up by this folder's glob, into the
# foundation's library. Documents are built from expat's callbacks (the
# library's own loader is quadratic in the length of a text).
find_package(EXPAT REQUIRED)
target_link_libraries(tarnel_util PUBLIC tarnel_wx_xml PRIVATE EXPAT::EXPAT)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test/ConfigurationTests.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/test/ConfigurationTests.cmake)
endif()
