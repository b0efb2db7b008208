# Runs a program and checks how it ended:
#
#   cmake -DSTATUS=N [-DSTDOUT=REGEX] [-DSTDERR=REGEX] -P expect_status.cmake -- PROGRAM ARGS...
#
# PROGRAM runs through CMAKE_CROSSCOMPILING_EMULATOR when EMULATOR is given.
# An argument ENV:NAME stands for the environment variable NAME's value, for
# what is only known when the tests run (run_under_wine.sh sets them).
# Fails, showing both outputs, unless the exit status is N and each output
# matches its pattern.
set(command ${EMULATOR})
set(after_dashes FALSE)
foreach(i RANGE ${CMAKE_ARGC})
    if(after_dashes AND "${CMAKE_ARGV${i}}" MATCHES "^ENV:(.+)$")
        list(APPEND command "$ENV{${CMAKE_MATCH_1}}")
    elseif(after_dashes)
        list(APPEND command "${CMAKE_ARGV${i}}")
    elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
        set(after_dashes TRUE)
    endif()
endforeach()
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                TIMEOUT 60)
message("status ${status}\n--- stdout\n${out}--- stderr\n${err}---")
if(NOT "${status}" STREQUAL "${STATUS}")
    message(FATAL_ERROR "expected status ${STATUS}, got ${status}")
endif()
if(DEFINED STDOUT AND NOT out MATCHES "${STDOUT}")
    message(FATAL_ERROR "standard output does not match: ${STDOUT}")
endif()
if(DEFINED STDERR AND NOT err MATCHES "${STDERR}")
    message(FATAL_ERROR "standard error does not match: ${STDERR}")
endif()
