# The version every shipped file carries: the package's version (the
# project's), in the archive's name, in INSTALL.txt and in the version
# resource of each program and library of the Windows builds.
set(PROBE_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  enable_language(RC)
endif()

# probe_version_resource(<target> DESCRIPTION <text>
#                        [PRODUCT_NAME <text>] [VERSION <a.b.c.d>])
# Gives a Windows program or library its version resource. VERSION stands for
# the file and product version where a file keeps its own (the adapter
# library's is fixed); the package's version is always there as PackageVersion.
function(probe_version_resource target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(V "" "DESCRIPTION;PRODUCT_NAME;VERSION" "" ${ARGN})
  if(NOT V_PRODUCT_NAME)
    set(V_PRODUCT_NAME "Tarvex ICDI Debugger")
  endif()
  if(NOT V_VERSION)
    set(V_VERSION ${PROBE_PACKAGE_VERSION})
  endif()
  # The numeric fields take four parts.
  string(REPLACE "." ";" parts "${V_VERSION}")
  list(LENGTH parts count)
  while(count LESS 4)
    list(APPEND parts 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(JOIN parts ", " numbers)

  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "EXECUTABLE")
    set(RC_FILE_TYPE VFT_APP)
    set(suffix .exe)
  else()
    set(RC_FILE_TYPE VFT_DLL)
    set(suffix .dll)
  endif()
  set(RC_DESCRIPTION "${V_DESCRIPTION}")
  set(RC_PRODUCT_NAME "${V_PRODUCT_NAME}")
  set(RC_FILE_VERSION "${V_VERSION}")
  set(RC_PRODUCT_VERSION "${V_VERSION}")
  set(RC_FILE_VERSION_NUMBERS "${numbers}")
  set(RC_PRODUCT_VERSION_NUMBERS "${numbers}")
  set(RC_NAME ${target})
  set(RC_FILE_NAME ${target}${suffix})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
