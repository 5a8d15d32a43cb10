# Runs one example program for the test suite. The example passes when it exits with
# status 0, prints a line matching EXPECT on its standard output and nothing on its
# standard error (no diagnostics either). A plain PASS_REGULAR_EXPRESSION would ignore
# the exit status.
# Usage: cmake -DEXPECT=REGEX -P run_example.cmake -- PROGRAM [ARGUMENTS...]
set(command)
set(after_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_separator)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()
if(NOT command OR NOT DEFINED EXPECT)
  message(FATAL_ERROR "usage: cmake -DEXPECT=REGEX -P run_example.cmake -- PROGRAM [ARGS...]")
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
message(STATUS "output:\n${out}")
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "the example failed (status ${status}):\n${err}")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "the example printed on its standard error:\n${err}")
endif()
if(NOT out MATCHES "${EXPECT}")
  message(FATAL_ERROR "the output does not match \"${EXPECT}\"")
endif()
