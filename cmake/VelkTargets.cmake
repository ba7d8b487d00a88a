# Shared helpers for the deliverables' CMakeLists.
#
# velk_library(NAME SHARED|STATIC [LINKS ...] [EXCLUDE file ...])
#   Builds every *.cpp of the current folder except *_main.cpp and the
#   excluded files into NAME.
# velk_program(NAME SOURCES ... [LINKS ...])
# velk_test(NAME SOURCES ... [LINKS ...] [DATABASE])
#   A QtTest program registered with CTest; DATABASE makes it wait for the
#   throwaway server fixture and hands it the server's parameters.

set(VELK_WARNINGS -Wall -Wextra)

function(velk_library name kind)
  cmake_parse_arguments(ARG "" "" "LINKS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "_main\\.cpp$")
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_library(${name} ${kind} ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VELK_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
endfunction()

function(velk_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VELK_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
endfunction()

function(velk_test name)
  cmake_parse_arguments(ARG "DATABASE" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_options(${name} PRIVATE ${VELK_WARNINGS})
  target_link_libraries(${name} PRIVATE test_support Qt5::Test ${ARG_LINKS})
  add_test(NAME ${name} COMMAND ${name})
  set(env
    "QT_QPA_PLATFORM=offscreen"
    "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/config"
    "HOME=${CMAKE_BINARY_DIR}/test-home"
    # Not the server's zone, so that zone mistakes show.
    "TZ=America/New_York"
    "VELK_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(VELK_SANITIZE)
    # Any report ends the program with a failure; leaks of start-up code
    # outside the project are named in lsan.supp.
    list(APPEND env
      "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1"
      "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
      "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0")
    target_link_libraries(${name} PRIVATE settle_threads)
  endif()
  if(ARG_DATABASE)
    list(APPEND env
      "VELK_TEST_PGHOST=127.0.0.1"
      "VELK_TEST_PGPORT=${VELK_TEST_PGPORT}"
      "VELK_TEST_PGUSER=postgres"
      "VELK_TEST_PASSWORD_FILE=${VELK_TEST_STATE}/password"
      "PGPASSFILE=${VELK_TEST_STATE}/pgpass")
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED pgserver)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
endfunction()
