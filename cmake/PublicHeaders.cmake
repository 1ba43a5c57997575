# The build holds the layers apart: a target shows the code that links it its own headers and
# nothing else of the source tree.
#
#   kt_public_headers(<target> <path>...)
#
# The target's include folder is include/<target>/ in the build tree, holding a link to each
# <path> (a folder or a header, relative to the project's root) at the same relative place.
# `#include "sensor/SensorModel.h"` keeps working wherever the target is linked, while an
# include of a layer that the target does not link finds no such file and fails the build.
# Which layers a target links: cmake/Layers.cmake. The target's property KT_HEADERS lists the
# headers it shows, for the layer tests.
function(kt_public_headers target)
    set(root ${CMAKE_BINARY_DIR}/include/${target})
    # Removes the links themselves, not what they lead to.
    file(REMOVE_RECURSE ${root})
    set(headers)
    foreach(path IN LISTS ARGN)
        if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${path})
            message(FATAL_ERROR "kt_public_headers(${target}): no ${path} in the source tree")
        endif()
        get_filename_component(folder ${root}/${path} DIRECTORY)
        file(MAKE_DIRECTORY ${folder})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
        if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${path})
            file(GLOB_RECURSE found RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${path}/*.h)
            list(APPEND headers ${found})
        else()
            list(APPEND headers ${path})
        endif()
    endforeach()
    list(SORT headers)
    set_target_properties(${target} PROPERTIES KT_HEADERS "${headers}")
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${root})
    else()
        target_include_directories(${target} PUBLIC ${root})
    endif()
endfunction()
