# Lists the unit-test binary's suites (its --gtest_list_tests) and writes a
# CTest file with one test per suite. Run after each link of the binary.
#
#   cmake -D PROGRAM=... -D OUTPUT=... -D TIMEOUT=... -D ENVIRONMENT=...
#         -D HOMES=... [-D LONG=SUITE,SUITE...] [-D WITHOUT_HEAP=SUITE,SUITE...]
#         -P unit-suites.cmake
#
# Each suite runs with a home, configuration and cache folder of its own
# under HOMES (HOMES/unit.SUITE/...), made empty when CTest reads the file.
#
# The LONG suites start first (COST), as the other long tests do. The
# WITHOUT_HEAP suites never start the heap: they carry the torture-off label,
# and the binary fails them if they start it after all.
#
# A process per suite, not per test: a start of the sanitized binary maps
# its shadow memory and ends with a leak check, about half a second, which
# over every test was a third of the sanitized unit tests' time. A suite's
# tests share one fixture type and run one after another as they would
# anywhere; a failure's report names the test.
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${PROGRAM} --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors
                TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}): ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
string(REPLACE "," ";" long_suites "${LONG}")
string(REPLACE "," ";" heap_free_suites "${WITHOUT_HEAP}")
set(script "")
set(count 0)
foreach(line IN LISTS lines)
  # A suite's line starts at the margin and ends its name with a dot; its
  # tests follow, indented.
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(home "${HOMES}/unit.${suite}")
    set(environment "${ENVIRONMENT};HOME=${home}/home;XDG_CONFIG_HOME=${home}/config;XDG_CACHE_HOME=${home}/cache")
    string(APPEND script
      "file(MAKE_DIRECTORY [=[${home}/home]=] [=[${home}/config]=] [=[${home}/cache]=])\n"
      "add_test([=[unit.${suite}]=] [=[${PROGRAM}]=] [=[--gtest_filter=${suite}.*]=])\n"
      "set_tests_properties([=[unit.${suite}]=] PROPERTIES TIMEOUT ${TIMEOUT} ENVIRONMENT [=[${environment}]=])\n")
    if(suite IN_LIST long_suites)
      string(APPEND script "set_tests_properties([=[unit.${suite}]=] PROPERTIES COST 1000)\n")
    endif()
    if(suite IN_LIST heap_free_suites)
      string(APPEND script
        "set_tests_properties([=[unit.${suite}]=] PROPERTIES LABELS torture-off "
        "ENVIRONMENT [=[${environment};VUM_UNIT_WITHOUT_HEAP=1]=])\n")
    endif()
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} listed no test suite")
endif()
file(WRITE "${OUTPUT}" "${script}")
