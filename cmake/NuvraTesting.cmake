# Test helpers shared by every folder's tests.
#
# nuvra_add_gtest(NAME SOURCES a.cpp ... LIBS lib ...)
#   A GoogleTest program registered with ctest. In the Windows build it runs under Wine through
#   CMAKE_CROSSCOMPILING_EMULATOR (tools/wine-run), so the same tests prove the Windows C runtime too.
# nuvra_add_program_test(NAME COMMAND prog args ... [PASS_REGEX re] [EXIT_CODE n] [ENVIRONMENT ...])
#   Runs a built program (or a script) and checks its output or exit code.
#
# Test names get NUVRA_TEST_SUFFIX appended ("_asan", "_wine", ...) so the variants can be run
# together from one ctest tree without clashing.

set(NUVRA_TEST_SUFFIX "" CACHE STRING "suffix for the names of this build's tests")
set(NUVRA_TOOLS_DIR ${CMAKE_SOURCE_DIR}/tools)
set(NUVRA_TEST_MEDIA_DIR ${CMAKE_BINARY_DIR}/test-media CACHE PATH "where generated test media go")

if(NUVRA_TESTS)
  if(CMAKE_CROSSCOMPILING)
    if(NOT TARGET gtest)
      set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
      add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    endif()
    set(NUVRA_GTEST_LIBS gtest gtest_main)
  else()
    find_package(GTest REQUIRED)
    set(NUVRA_GTEST_LIBS GTest::gtest GTest::gtest_main)
  endif()
endif()

function(nuvra_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENVIRONMENT;LABELS" ${ARGN})
  if(NOT NUVRA_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} test_cpu_time ${NUVRA_GTEST_LIBS} Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    NUVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" NUVRA_TEST_MEDIA_DIR="${NUVRA_TEST_MEDIA_DIR}")
  add_test(NAME ${name}${NUVRA_TEST_SUFFIX} COMMAND ${name})
  set_tests_properties(${name}${NUVRA_TEST_SUFFIX} PROPERTIES
    ENVIRONMENT "NUVRA_SOURCE_DIR=${CMAKE_SOURCE_DIR};NUVRA_TEST_MEDIA_DIR=${NUVRA_TEST_MEDIA_DIR};${T_ENVIRONMENT}"
    TIMEOUT 600)
  if(T_LABELS)
    set_tests_properties(${name}${NUVRA_TEST_SUFFIX} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

function(nuvra_add_program_test name)
  cmake_parse_arguments(T "" "PASS_REGEX;EXIT_CODE;TIMEOUT" "COMMAND;ENVIRONMENT;FIXTURES;LABELS" ${ARGN})
  if(NOT NUVRA_TESTS)
    return()
  endif()
  set(cmd ${T_COMMAND})
  if(DEFINED T_EXIT_CODE)
    set(cmd ${NUVRA_TOOLS_DIR}/expect-exit ${T_EXIT_CODE} ${cmd})
    # expect-exit is a script: the emulator is not applied, so resolve targets to paths and Wine by hand.
    list(GET T_COMMAND 0 first)
    if(TARGET ${first})
      list(REMOVE_AT T_COMMAND 0)
      if(CMAKE_CROSSCOMPILING)
        set(cmd ${NUVRA_TOOLS_DIR}/expect-exit ${T_EXIT_CODE} ${NUVRA_TOOLS_DIR}/wine-run $<TARGET_FILE:${first}> ${T_COMMAND})
      else()
        set(cmd ${NUVRA_TOOLS_DIR}/expect-exit ${T_EXIT_CODE} $<TARGET_FILE:${first}> ${T_COMMAND})
      endif()
    endif()
  endif()
  add_test(NAME ${name}${NUVRA_TEST_SUFFIX} COMMAND ${cmd})
  set(timeout 600)
  if(T_TIMEOUT)
    set(timeout ${T_TIMEOUT})
  endif()
  set_tests_properties(${name}${NUVRA_TEST_SUFFIX} PROPERTIES TIMEOUT ${timeout}
    ENVIRONMENT "NUVRA_SOURCE_DIR=${CMAKE_SOURCE_DIR};NUVRA_TEST_MEDIA_DIR=${NUVRA_TEST_MEDIA_DIR};${T_ENVIRONMENT}")
  if(T_PASS_REGEX)
    set_tests_properties(${name}${NUVRA_TEST_SUFFIX} PROPERTIES PASS_REGULAR_EXPRESSION "${T_PASS_REGEX}")
    if(DEFINED T_EXIT_CODE)
      # A pass pattern makes ctest ignore the exit status, so expect-exit's complaint must fail the test.
      set_tests_properties(${name}${NUVRA_TEST_SUFFIX} PROPERTIES FAIL_REGULAR_EXPRESSION "expect-exit: .* exited with")
    endif()
  endif()
  if(T_FIXTURES)
    set_tests_properties(${name}${NUVRA_TEST_SUFFIX} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  if(T_LABELS)
    set_tests_properties(${name}${NUVRA_TEST_SUFFIX} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
