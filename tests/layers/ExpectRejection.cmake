# Runs the include check on the small tree and passes when the check fails
# with the expected fault (and without the unexpected one).
#
# cmake -DCHECK=<IncludeLayers.cmake> -DTREE=<tree> [-DFOLDER=<F>] [-DSTAMP=<file>]
#       -DEXPECT=<regex> [-DNOT_EXPECT=<regex>] -P ExpectRejection.cmake

set(args -DLAYERS=${TREE}/layers.cmake -DROOT=${TREE}/src)
if(DEFINED FOLDER)
    list(APPEND args -DFOLDER=${FOLDER})
endif()
if(DEFINED STAMP)
    file(TOUCH ${STAMP})
    list(APPEND args -DSTAMP=${STAMP})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} ${args} -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(result EQUAL 0)
    message(FATAL_ERROR "The check passed a tree it must refuse")
endif()
if(NOT out MATCHES "${EXPECT}")
    message(FATAL_ERROR "The check did not report: ${EXPECT}")
endif()
if(DEFINED NOT_EXPECT AND out MATCHES "${NOT_EXPECT}")
    message(FATAL_ERROR "The check reported what is allowed: ${NOT_EXPECT}")
endif()
if(DEFINED STAMP AND EXISTS ${STAMP})
    message(FATAL_ERROR "The check left its stamp, so the build would go on")
endif()
