# Java applications for the simulator: javac class files translated into
# the application manager's code module, laid out beside the VM library.
#
# tarnel_java_app(<name> MAIN <class> SOURCES <file.java>...)
#   Compiles the sources with javac (Java 8 class files) against the fixture
#   class library (tests/fixtures/javalib) and lays them out as
#   tarnel_java_app_folder does.
#
# tarnel_java_app_folder(<name> MAIN <class> CLASSES <folder> [DEPENDS <file or target>...])
#   Translates the class files of <folder> together with the fixture class
#   library (tools/javatrans; <class> holds main(String[])) into the module
#   "net_kov_app_manager" and lays out the folder <build>/java-apps/<name>/:
#   that module as net_kov_app_manager.cod beside a link to the VM library
#   (libJvmTarnelSimulator.so), which loads every ".cod" file of its own
#   folder at start-up and runs the application manager's main with an
#   empty argument array. Start the simulator with
#   /app=<folder>/libJvmTarnelSimulator.so. DEPENDS names what makes the
#   class files.
#
# Both make the target <name>, which builds the folder, and set the variable
# <name>_FOLDER in the caller's scope and the target property
# TARNEL_JAVA_APP_FOLDER to the folder's path. The end-to-end fixture that
# runs such a folder inside the simulator is tests/JavaAppSession.h.

# The fixture library's class folder and the stamp of its build, in
# libraryClasses and libraryStamp; `function` names the caller, `main` and
# `input` the variables of its two required arguments.
macro(tarnel_java_library_of function main input)
    if(NOT ${main} OR NOT ${input})
        message(FATAL_ERROR "${function}(${name}): MAIN, and CLASSES or SOURCES, are required")
    endif()
    get_property(libraryClasses GLOBAL PROPERTY TARNEL_JAVA_LIBRARY_CLASSES)
    get_property(libraryStamp GLOBAL PROPERTY TARNEL_JAVA_LIBRARY_STAMP)
    if(NOT libraryClasses)
        message(FATAL_ERROR "${function}(${name}): the fixture class library is not built (no JDK?)")
    endif()
endmacro()

function(tarnel_java_app_folder name)
    cmake_parse_arguments(PARSE_ARGV 1 APP "" "MAIN;CLASSES" "DEPENDS")
    tarnel_java_library_of(tarnel_java_app_folder APP_MAIN APP_CLASSES)
    set(folder ${PROJECT_BINARY_DIR}/java-apps/${name})
    set(module ${folder}/net_kov_app_manager.cod)
    add_custom_command(
        OUTPUT ${module}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
        COMMAND javatrans ${module} net_kov_app_manager ${APP_MAIN} ${APP_CLASSES} ${libraryClasses}
        COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:JvmTarnelSimulator> ${folder}/libJvmTarnelSimulator.so
        DEPENDS ${APP_DEPENDS} ${libraryStamp} javatrans
        COMMENT "Translating the Java application ${name}"
        VERBATIM)
    add_custom_target(${name} DEPENDS ${module})
    add_dependencies(${name} JvmTarnelSimulator tarnel_java_library)
    set_target_properties(${name} PROPERTIES TARNEL_JAVA_APP_FOLDER ${folder})
    set(${name}_FOLDER ${folder} PARENT_SCOPE)
endfunction()

function(tarnel_java_app name)
    cmake_parse_arguments(PARSE_ARGV 1 APP "" "MAIN" "SOURCES")
    tarnel_java_library_of(tarnel_java_app APP_MAIN APP_SOURCES)
    set(classes ${CMAKE_CURRENT_BINARY_DIR}/java-app-${name})
    set(stamp ${classes}.stamp)
    set(sources)
    foreach(source ${APP_SOURCES})
        get_filename_component(source ${source} ABSOLUTE)
        list(APPEND sources ${source})
    endforeach()
    add_custom_command(
        OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${classes}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${classes}
        COMMAND ${Java_JAVAC_EXECUTABLE} -nowarn -source 8 -target 8 -bootclasspath ${libraryClasses}
            -d ${classes} ${sources}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${sources} ${libraryStamp}
        COMMENT "Compiling the Java application ${name}"
        VERBATIM)
    tarnel_java_app_folder(${name} MAIN ${APP_MAIN} CLASSES ${classes} DEPENDS ${stamp})
    set(${name}_FOLDER ${${name}_FOLDER} PARENT_SCOPE)
endfunction()
