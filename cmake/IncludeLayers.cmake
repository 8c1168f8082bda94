# Keeps the folders of src/ in their layers: a file includes headers of its
# own folder and of the folders its folder builds on, never of one above.
#
# The layers come from the build (cmake/QuendalLayers.cmake writes them for
# the build folder): QUENDAL_LAYERS names every folder, and for each folder F
#   QUENDAL_LAYER_<F>_ALLOWED  F and every folder it builds on, directly or not
#   QUENDAL_LAYER_<F>_FILES    F's files that the build lists, relative to F
#
# cmake -DLAYERS=<layers file> -DROOT=<src folder> -DFOLDER=<F> -DSTAMP=<file>
#       -P IncludeLayers.cmake
#   The build's step before compiling F: checks F's listed files, and writes
#   STAMP when they pass.
# cmake -DLAYERS=<layers file> -DROOT=<src folder> -P IncludeLayers.cmake
#   The whole tree, as the test suite runs it: every folder under ROOT must be
#   a layer, every source file in it listed by the build, and every include
#   allowed.
#
# Every fault is reported; any fault ends the script with an error.

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED LAYERS OR NOT DEFINED ROOT)
    message(FATAL_ERROR "IncludeLayers.cmake needs -DLAYERS=<file> and -DROOT=<folder>")
endif()
include(${LAYERS})
if(DEFINED STAMP)
    file(REMOVE ${STAMP})
endif()

set(faults "")

# The layer whose folder holds `path` (relative to ROOT): the longest layer
# name that is a leading folder of it, or nothing.
function(layer_of path out)
    set(found "")
    foreach(layer IN LISTS QUENDAL_LAYERS)
        string(LENGTH "${layer}/" length)
        string(SUBSTRING "${path}" 0 ${length} lead)
        string(LENGTH "${found}" foundLength)
        if(lead STREQUAL "${layer}/" AND length GREATER foundLength)
            set(found ${layer})
        endif()
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# Adds a fault for each include in `path` (a file of `folder`) that names a
# folder outside `folder`'s layers or climbs out of its folder with "..".
function(check_includes folder path)
    file(STRINGS ${path} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    set(found "")
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
            continue()
        endif()
        set(header ${CMAKE_MATCH_1})
        file(RELATIVE_PATH shown ${ROOT} ${path})
        if(header MATCHES "(^|/)\\.\\.(/|$)")
            list(APPEND found "src/${shown} includes ${header}: name the header by its folder under src/, without \"..\"")
            continue()
        endif()
        layer_of(${header} target)
        if(NOT target)
            continue()
        endif()
        if(NOT target IN_LIST QUENDAL_LAYER_${folder}_ALLOWED)
            string(REPLACE ";" ", " allowed "${QUENDAL_LAYER_${folder}_ALLOWED}")
            list(APPEND found "src/${shown} includes ${header}, but ${folder}/ builds only on: ${allowed}")
        endif()
    endforeach()
    set(faults ${faults} ${found} PARENT_SCOPE)
endfunction()

if(DEFINED FOLDER)
    if(NOT FOLDER IN_LIST QUENDAL_LAYERS)
        message(FATAL_ERROR "src/${FOLDER}/ is not one of the layers")
    endif()
    foreach(name IN LISTS QUENDAL_LAYER_${FOLDER}_FILES)
        if(name MATCHES "\\.(cpp|h)$")
            check_includes(${FOLDER} ${ROOT}/${FOLDER}/${name})
        endif()
    endforeach()
else()
    # Every folder under ROOT is a layer, or holds only layers (one a
    # subfolder) and no sources of its own.
    file(GLOB_RECURSE names RELATIVE ${ROOT} ${ROOT}/*.cpp ${ROOT}/*.h)
    list(SORT names)
    set(strays "")
    foreach(name IN LISTS names)
        if(NOT name MATCHES "/")
            continue() # the entry point, beside the folders
        endif()
        layer_of(${name} folder)
        if(NOT folder)
            string(REGEX REPLACE "/[^/]+$" "" stray ${name})
            if(NOT stray IN_LIST strays)
                list(APPEND strays ${stray})
                list(APPEND faults "src/${stray}/ is a folder of no layer: give it its own library in the build")
            endif()
            continue()
        endif()
        string(LENGTH "${folder}/" length)
        string(SUBSTRING "${name}" ${length} -1 inside)
        if(NOT inside IN_LIST QUENDAL_LAYER_${folder}_FILES)
            list(APPEND faults "src/${name} is not among the sources the build lists for ${folder}/")
        endif()
        check_includes(${folder} ${ROOT}/${name})
    endforeach()
endif()

if(faults)
    # One line a fault, unwrapped, so that an editor can jump to the file.
    foreach(fault IN LISTS faults)
        message(NOTICE "${fault}")
    endforeach()
    message(FATAL_ERROR "The layers of src/ are broken (see above).")
endif()
if(DEFINED STAMP)
    file(TOUCH ${STAMP})
endif()
