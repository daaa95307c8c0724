# kovra_unit_test(<name> SOURCES ... [LIBS ...] [DATA_DIR dir])
# One GoogleTest executable; its cases are registered with CTest under the label "unit".
include(GoogleTest)
enable_testing()

function(kovra_unit_test name)
  if(NOT KOVRA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(KOVRA_LSAN_OPTIONS)
    set(environment ENVIRONMENT "LSAN_OPTIONS=${KOVRA_LSAN_OPTIONS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS unit ${environment}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# kovra_e2e_test(): end-to-end tests of the real program inside the harness's isolation.
include(${CMAKE_SOURCE_DIR}/tests/e2e/harness/E2E.cmake)
