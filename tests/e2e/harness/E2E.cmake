# kovra_e2e_test(NAME <name> SCRIPT <test.py> [TIMEOUT <seconds>] [TARGETS <target>...]
#                [ENV <VAR=value>...] [LABELS <label>...])
#
# Registers an end-to-end test (CTest label "e2e"): the Python script runs inside the harness's
# private namespaces (tests/e2e/harness/run.py). The script finds the program under test in
# KOVRA_THEMES_BIN (empty until the kovra-themes target exists), and each of TARGETS in
# KOVRA_E2E_BIN_<TARGET> (upper case, non-alphanumerics as "_"). Exit code 77 means skipped.
include_guard(GLOBAL)

set(KOVRA_E2E_HARNESS_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "End-to-end harness folder")
find_program(KOVRA_E2E_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(KOVRA_E2E_PYTHON NAMES python3)

function(kovra_e2e_test)
  if(NOT KOVRA_TESTS)
    return()
  endif()
  cmake_parse_arguments(E "" "NAME;SCRIPT;TIMEOUT" "TARGETS;ENV;LABELS" ${ARGN})
  if(NOT E_NAME OR NOT E_SCRIPT)
    message(FATAL_ERROR "kovra_e2e_test: NAME and SCRIPT are required")
  endif()
  if(NOT E_TIMEOUT)
    set(E_TIMEOUT 60)
  endif()
  cmake_path(ABSOLUTE_PATH E_SCRIPT BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})

  set(env
    "KOVRA_E2E_RUN_DIR=${CMAKE_BINARY_DIR}/e2e-runs/${E_NAME}"
    "KOVRA_THEMES_BIN=$<$<TARGET_EXISTS:kovra-themes>:$<TARGET_FILE:kovra-themes>>")
  foreach(target IN LISTS E_TARGETS)
    string(MAKE_C_IDENTIFIER "${target}" var)
    string(TOUPPER "${var}" var)
    list(APPEND env "KOVRA_E2E_BIN_${var}=$<TARGET_FILE:${target}>")
  endforeach()
  if(KOVRA_LSAN_OPTIONS)
    # The harness hands these on to the programs it starts.
    list(APPEND env "LSAN_OPTIONS=${KOVRA_LSAN_OPTIONS}" "UBSAN_OPTIONS=print_stacktrace=1")
  endif()
  list(APPEND env ${E_ENV})

  add_test(NAME ${E_NAME}
    COMMAND ${KOVRA_E2E_PYTHON} ${KOVRA_E2E_HARNESS_DIR}/run.py ${E_SCRIPT}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(${E_NAME} PROPERTIES
    LABELS "e2e;${E_LABELS}"
    TIMEOUT ${E_TIMEOUT}
    SKIP_RETURN_CODE 77
    ENVIRONMENT "${env}")
endfunction()
