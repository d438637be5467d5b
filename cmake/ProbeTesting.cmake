# GoogleTest: the system's natively, built from Debian's sources for the Windows builds.
if(PROBE_BUILD_TESTS)
  if(WIN32)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest_main)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
      add_library(GTest::gmock ALIAS gmock)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
endif()

if(PROBE_RUN_UNDER_WINE)
  set(PROBE_TEST_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
else()
  set(PROBE_TEST_LAUNCHER)
endif()

# probe_add_gtest(NAME name SOURCES ... LIBS ... [NATIVE_ONLY])
# One test program per subsystem; ctest runs it whole (under wine64 in the
# x86-64 Windows build).
function(probe_add_gtest)
  cmake_parse_arguments(T "NATIVE_ONLY" "NAME" "SOURCES;LIBS" ${ARGN})
  if(T_NATIVE_ONLY AND WIN32)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main Threads::Threads)
  add_test(NAME ${T_NAME} COMMAND ${PROBE_TEST_LAUNCHER} $<TARGET_FILE:${T_NAME}>
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 600)
  if(PROBE_RUN_UNDER_WINE)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED wine_prefix)
  endif()
endfunction()

# A shared library that stands in for another deliverable in tests: no "lib"
# prefix, so it can be copied in under the real file name.
function(probe_add_plugin name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "")
endfunction()
