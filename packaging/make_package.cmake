cmake_minimum_required(VERSION 3.25)
# Script mode: lays out the package folder and packs it into a zip archive.
# cmake -DMANIFEST=<package_files.cmake> -P make_package.cmake
include(${MANIFEST})

# The folder name INSTALL.txt uses throughout.
set(top TarvexICDI)

if(NOT FLM_FILES)
  message(FATAL_ERROR "the flash algorithms were not built (clang and ld.lld are needed): "
                      "the package would lack them")
endif()

file(REMOVE_RECURSE ${STAGE_DIR})
set(dir ${STAGE_DIR}/${top})
file(MAKE_DIRECTORY ${dir}/Tarvex ${dir}/toolkit/flash)
file(COPY ${PROGRAMS} DESTINATION ${dir})
# The build keeps its symbols and debug information; the shipped copies go
# without (the export tables stay).
foreach(program ${PROGRAMS})
  get_filename_component(name ${program} NAME)
  execute_process(COMMAND ${STRIP} --strip-all ${dir}/${name} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${STRIP} failed on ${name}")
  endif()
endforeach()
file(COPY ${TOOLKIT_CONFIG_DIR} DESTINATION ${dir}/toolkit)
file(COPY ${FLM_FILES} DESTINATION ${dir}/toolkit/flash)
file(COPY ${CONFIG_TEMPLATE} DESTINATION ${dir}/Tarvex)

# Windows editors want CRLF; the committed texts keep LF.
function(write_crlf text destination)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${destination} "${text}")
endfunction()

file(READ ${INSTALL_TEXT} text)
string(REPLACE "@PACKAGE_VERSION@" "${PACKAGE_VERSION}" text "${text}")
write_crlf("${text}" ${dir}/INSTALL.txt)

file(MAKE_DIRECTORY ${dir}/licences)
foreach(entry ${LICENCE_FILES})
  string(REGEX MATCH "^[^=]*" name "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" source "${entry}")
  file(READ ${source} text)
  write_crlf("${text}" ${dir}/licences/${name})
endforeach()

file(REMOVE ${PACKAGE_FILE})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${PACKAGE_FILE} --format=zip -- ${top}
                WORKING_DIRECTORY ${STAGE_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${PACKAGE_FILE})
  message(FATAL_ERROR "packing ${PACKAGE_FILE} failed")
endif()
