# The layers of a folder, lowest first: a source of one layer may include
# headers of its own layer and of those listed before it, never of one listed
# after it. An include that runs up stops the build.
#
# probe_check_layers(<dir> <layer>...) checks when the build is configured and
# again, through the target <folder>_layers that every layer's library depends
# on, whenever one of the sources changes.
# Script mode: cmake -DDIR=<dir> -DLAYERS=<a;b;...> -DSTAMP=<file> -P ProbeLayers.cmake

function(probe_layer_violations dir layers out)
  get_filename_component(top ${dir} NAME)
  set(violations "")
  set(allowed "")
  foreach(layer ${layers})
    list(APPEND allowed ${layer})
    file(GLOB files ${dir}/${layer}/*.h ${dir}/${layer}/*.cpp)
    foreach(file ${files})
      file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"${top}/")
      foreach(line ${includes})
        string(REGEX REPLACE ".*\"${top}/([^/\"]+)/.*" "\\1" target "${line}")
        if(target STREQUAL line)
          continue() # a header at the top of the folder
        endif()
        list(FIND layers ${target} known)
        list(FIND allowed ${target} ok)
        if(known GREATER -1 AND ok EQUAL -1)
          string(STRIP "${line}" line)
          file(RELATIVE_PATH rel ${dir} ${file})
          list(APPEND violations "  ${top}/${rel}: ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(${out} "${violations}" PARENT_SCOPE)
endfunction()

function(probe_report_layers dir layers)
  probe_layer_violations(${dir} "${layers}" violations)
  if(violations)
    get_filename_component(top ${dir} NAME)
    list(JOIN violations "\n" text)
    message(FATAL_ERROR "includes that run up the layers of ${top}/ (${layers}):\n${text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  probe_report_layers(${DIR} "${LAYERS}")
  file(TOUCH ${STAMP})
  return()
endif()

function(probe_check_layers dir)
  set(layers ${ARGN})
  probe_report_layers(${dir} "${layers}")
  get_filename_component(top ${dir} NAME)
  set(sources "")
  foreach(layer ${layers})
    file(GLOB files CONFIGURE_DEPENDS ${dir}/${layer}/*.h ${dir}/${layer}/*.cpp)
    list(APPEND sources ${files})
  endforeach()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${top}_layers.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DDIR=${dir} "-DLAYERS=${layers}" -DSTAMP=${stamp}
            -P ${CMAKE_SOURCE_DIR}/cmake/ProbeLayers.cmake
    DEPENDS ${sources} ${CMAKE_SOURCE_DIR}/cmake/ProbeLayers.cmake
    COMMENT "Checking the layers of ${top}/" VERBATIM)
  add_custom_target(${top}_layers DEPENDS ${stamp})
  foreach(layer ${layers})
    add_dependencies(${top}_${layer} ${top}_layers)
  endforeach()
endfunction()
