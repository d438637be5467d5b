# Third-party libraries, all from Debian's packages.
#
# tinyxml2: natively the system library; the Windows builds compile its single
# source file, which scripts/setup.sh unpacks from Debian's source package into
# .deps/tinyxml2 (there is no MinGW build of it in Debian).
if(WIN32)
  set(PROBE_TINYXML2_SRC "${CMAKE_SOURCE_DIR}/.deps/tinyxml2" CACHE PATH "tinyxml2 sources for the Windows builds")
  if(NOT EXISTS "${PROBE_TINYXML2_SRC}/tinyxml2.cpp")
    message(FATAL_ERROR "tinyxml2 sources not found in ${PROBE_TINYXML2_SRC}; run scripts/setup.sh")
  endif()
  add_library(tinyxml2_static STATIC "${PROBE_TINYXML2_SRC}/tinyxml2.cpp")
  target_include_directories(tinyxml2_static SYSTEM PUBLIC "${PROBE_TINYXML2_SRC}")
  add_library(tinyxml2::tinyxml2 ALIAS tinyxml2_static)
else()
  find_package(tinyxml2 CONFIG QUIET)
  if(NOT TARGET tinyxml2::tinyxml2)
    find_library(TINYXML2_LIB tinyxml2 REQUIRED)
    find_path(TINYXML2_INC tinyxml2.h REQUIRED)
    add_library(tinyxml2::tinyxml2 UNKNOWN IMPORTED)
    set_target_properties(tinyxml2::tinyxml2 PROPERTIES IMPORTED_LOCATION "${TINYXML2_LIB}"
                          INTERFACE_INCLUDE_DIRECTORIES "${TINYXML2_INC}")
  endif()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
  if(PROBE_BUILD_SIM)
    pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
  endif()
endif()

find_package(Threads REQUIRED)
