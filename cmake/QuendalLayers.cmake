# One static library per folder of src/, quendal_<folder>, linking only the
# folders it builds on. A folder may instead hold layers of its own, one a
# subfolder (document/text is quendal_document_text); it then holds no
# sources itself. Before a folder's library compiles, the build checks
# that its files include nothing from a folder above (cmake/IncludeLayers.cmake),
# so an include that runs upward stops the build.
#
#   quendal_layer(<folder> SOURCES <files in src/<folder>/>
#                 [USES <folders below>] [QT <Qt modules>])
#
# A folder named in USES must have been declared before, so the order of the
# declarations is the order of the layers, lowest first.

set(QUENDAL_LAYERS_FILE ${CMAKE_BINARY_DIR}/QuendalLayers.txt)
set(QUENDAL_INCLUDE_CHECK ${CMAKE_CURRENT_LIST_DIR}/IncludeLayers.cmake)
set_property(GLOBAL PROPERTY QUENDAL_LAYERS "")

# The library of a layer: quendal_ and its folder, a slash made an underscore.
function(quendal_layer_target folder out)
    string(REPLACE "/" "_" name ${folder})
    set(${out} quendal_${name} PARENT_SCOPE)
endfunction()

function(quendal_layer folder)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;USES;QT")
    quendal_layer_target(${folder} target)
    set(dir ${PROJECT_SOURCE_DIR}/src/${folder})

    set(allowed ${folder})
    foreach(lower IN LISTS arg_USES)
        get_property(declared GLOBAL PROPERTY QUENDAL_LAYERS)
        if(NOT lower IN_LIST declared)
            message(FATAL_ERROR "src/${folder}/ builds on ${lower}/, which is not declared before it")
        endif()
        get_property(below GLOBAL PROPERTY QUENDAL_LAYER_${lower}_ALLOWED)
        list(APPEND allowed ${below})
        quendal_layer_target(${lower} lowerTarget)
        list(APPEND lowerTargets ${lowerTarget})
    endforeach()
    list(REMOVE_DUPLICATES allowed)

    list(TRANSFORM arg_SOURCES PREPEND ${dir}/ OUTPUT_VARIABLE paths)
    add_library(${target} STATIC ${paths})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    list(TRANSFORM arg_QT PREPEND Qt6:: OUTPUT_VARIABLE qtTargets)
    target_link_libraries(${target} PUBLIC ${lowerTargets} ${qtTargets})
    target_compile_options(${target} PRIVATE -Wall -Wextra)

    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.includes)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DLAYERS=${QUENDAL_LAYERS_FILE}
                -DROOT=${PROJECT_SOURCE_DIR}/src -DFOLDER=${folder} -DSTAMP=${stamp}
                -P ${QUENDAL_INCLUDE_CHECK}
        DEPENDS ${paths} ${QUENDAL_INCLUDE_CHECK} ${QUENDAL_LAYERS_FILE}
        COMMENT "Checking the includes of src/${folder}/"
        VERBATIM)
    add_custom_target(${target}_includes DEPENDS ${stamp})
    add_dependencies(${target} ${target}_includes)

    set_property(GLOBAL APPEND PROPERTY QUENDAL_LAYERS ${folder})
    set_property(GLOBAL PROPERTY QUENDAL_LAYER_${folder}_ALLOWED ${allowed})
    set_property(GLOBAL PROPERTY QUENDAL_LAYER_${folder}_FILES ${arg_SOURCES})
endfunction()

# Writes the layers for the include check; call after the last quendal_layer.
# The file changes only when the layers do.
function(quendal_write_layers)
    get_property(layers GLOBAL PROPERTY QUENDAL_LAYERS)
    set(text "set(QUENDAL_LAYERS ${layers})\n")
    foreach(folder IN LISTS layers)
        get_property(allowed GLOBAL PROPERTY QUENDAL_LAYER_${folder}_ALLOWED)
        get_property(files GLOBAL PROPERTY QUENDAL_LAYER_${folder}_FILES)
        string(APPEND text "set(QUENDAL_LAYER_${folder}_ALLOWED ${allowed})\n")
        string(APPEND text "set(QUENDAL_LAYER_${folder}_FILES ${files})\n")
    endforeach()
    file(CONFIGURE OUTPUT ${QUENDAL_LAYERS_FILE} CONTENT "${text}" @ONLY)
endfunction()
