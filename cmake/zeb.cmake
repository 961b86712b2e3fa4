# Engines, GoogleTest and the test helper shared by every directory.

# Native: the system's libmpg123, and libmp3lame built with our patches as in
# the module (scripts/build-engines.py --native, cached like the cross build).
function(zeb_native_engines)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
  execute_process(COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/build-engines.py --native
                  OUTPUT_VARIABLE lame_out RESULT_VARIABLE lame_result)
  if(NOT lame_result EQUAL 0)
    message(FATAL_ERROR "scripts/build-engines.py --native failed")
  endif()
  string(STRIP "${lame_out}" lame_out)
  string(REGEX REPLACE ".*\n" "" lame_prefix "${lame_out}")
  add_library(zeb_engines INTERFACE)
  target_link_libraries(zeb_engines INTERFACE PkgConfig::MPG123 ${lame_prefix}/lib/libmp3lame.a m)
  target_include_directories(zeb_engines SYSTEM INTERFACE ${lame_prefix}/include)
endfunction()

# Cross: the static engine builds made by scripts/build-engines.py.
function(zeb_cross_engines)
  if(NOT ZEB_ENGINES_PREFIX)
    message(FATAL_ERROR "ZEB_ENGINES_PREFIX must name the engines' install prefix (scripts/build-engines.py)")
  endif()
  add_library(zeb_engines INTERFACE)
  # The libraries' own headers are not ours to keep free of warnings.
  target_include_directories(zeb_engines SYSTEM INTERFACE ${ZEB_ENGINES_PREFIX}/include)
  target_link_libraries(zeb_engines INTERFACE ${ZEB_ENGINES_PREFIX}/lib/libmpg123.a
                                              ${ZEB_ENGINES_PREFIX}/lib/libmp3lame.a
                                              shlwapi)  # libmpg123's path helpers
  target_compile_definitions(zeb_engines INTERFACE MPG123_STATIC)
endfunction()

# Cross: GoogleTest from Debian's googletest sources.
function(zeb_cross_gtest)
  set(GTEST_SRC /usr/src/googletest)
  if(NOT EXISTS ${GTEST_SRC}/CMakeLists.txt)
    message(FATAL_ERROR "Debian's googletest sources are missing (apt-get install googletest)")
  endif()
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # The win32 thread model has no std::mutex, which GoogleTest's Notification needs.
  target_compile_definitions(gtest PUBLIC GTEST_HAS_NOTIFICATION_=1)
  target_compile_options(gtest PUBLIC -include ${CMAKE_SOURCE_DIR}/cmake/gtest_notification.h)
  add_library(zeb_gtest INTERFACE)
  target_link_libraries(zeb_gtest INTERFACE gtest gtest_main)
endfunction()

# zeb_test(NAME <name> SOURCES <files...> [PORTABLE] [LIBS <libs...>] [FILTER] [TIMEOUT s])
#   PORTABLE: also built and run natively; otherwise only in the cross build, under wine.
#   FILTER: the test loads the built module; ZEB_FILTER names it.
function(zeb_test)
  cmake_parse_arguments(T "PORTABLE;FILTER" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(ZEB_NATIVE AND NOT T_PORTABLE)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE zeb_gtest ${T_LIBS})
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  set(env "ZEB_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "ZEB_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp/${T_NAME}")
  if(T_FILTER AND NOT ZEB_NATIVE)
    add_dependencies(${T_NAME} zebmpeg)
    list(APPEND env "ZEB_FILTER=$<TARGET_FILE:zebmpeg>")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}")
endfunction()

# zeb_script_test(NAME <name> COMMAND <cmd...> [TIMEOUT s]): a test run on the
# Linux side (python3), driving the real module through flthost under wine.
function(zeb_script_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "COMMAND" ${ARGN})
  if(ZEB_NATIVE)
    return()
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT
    "ZEB_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZEB_BUILD_DIR=${CMAKE_BINARY_DIR};ZEB_FILTER=$<TARGET_FILE:zebmpeg>;ZEB_FLTHOST=$<TARGET_FILE:flthost>;ZEB_WINE=${CMAKE_SOURCE_DIR}/scripts/wine-run.sh;ZEB_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp/${T_NAME}")
endfunction()
