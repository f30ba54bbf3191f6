# Run after a suite executable is linked: lists its gtest suites and writes
# one ctest test a suite (the suite's tests in one process, --gtest_filter
# Suite.*). A process a test cost about 0.2 s under the sanitizers, more than
# most tests themselves.
#
# In: EXE, the executable; SETTINGS, a file setting suite_label,
# suite_emulator (a command put in front, may be empty) and suite_properties
# (more set_tests_properties arguments); OUT, the file to write.
include(${SETTINGS})

execute_process(COMMAND ${suite_emulator} ${EXE} --gtest_list_tests
                OUTPUT_VARIABLE listing
                RESULT_VARIABLE result
                ERROR_VARIABLE errors
                TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXE} failed (${result}):\n${listing}\n${errors}")
endif()

set(command "")
foreach(word IN LISTS suite_emulator ITEMS ${EXE})
  string(APPEND command "[==[${word}]==] ")
endforeach()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  # A suite line starts at the margin: "Prefix/Suite.  # TypeParam = ...";
  # anything else at the margin (gtest_main's greeting) has no final dot.
  if(NOT line MATCHES "^([A-Za-z0-9_/]+)\\.( .*)?$")
    continue()
  endif()
  set(suite ${CMAKE_MATCH_1})
  set(labels ${suite_label})
  # The thread-checking build runs the label "threads".
  if(suite MATCHES "Threads$")
    list(APPEND labels threads)
  endif()
  string(APPEND script
         "add_test([==[${suite}]==] ${command}[==[--gtest_filter=${suite}.*]==])\n"
         "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${labels}]==] ${suite_properties})\n")
endforeach()
file(WRITE ${OUT} "${script}")
