# Runs PROGRAM --help and checks its text against a list of phrases:
#
#   cmake -DPHRASES=FILE [-DEMULATOR=PATH] -P help_says.cmake -- PROGRAM
#
# FILE has a phrase a line: "+ phrase" must be in the text, "- phrase" must
# not; other lines are comments. Phrases are plain text, not patterns. Every
# phrase is checked, and all that fail are named.
set(command ${EMULATOR})
set(after_dashes FALSE)
foreach(i RANGE ${CMAKE_ARGC})
    if(after_dashes)
        list(APPEND command "${CMAKE_ARGV${i}}")
    elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
        set(after_dashes TRUE)
    endif()
endforeach()
execute_process(COMMAND ${command} --help RESULT_VARIABLE status OUTPUT_VARIABLE out TIMEOUT 60)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "--help: status ${status}")
endif()
file(STRINGS ${PHRASES} lines ENCODING UTF-8)
set(failures "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([+-]) (.+)$")
        string(FIND "${out}" "${CMAKE_MATCH_2}" at)
        if(CMAKE_MATCH_1 STREQUAL "+" AND at EQUAL -1)
            string(APPEND failures "\n  missing: ${CMAKE_MATCH_2}")
        elseif(CMAKE_MATCH_1 STREQUAL "-" AND NOT at EQUAL -1)
            string(APPEND failures "\n  present: ${CMAKE_MATCH_2}")
        endif()
    endif()
endforeach()
if(failures)
    message(FATAL_ERROR "--help:${failures}\n--- the text\n${out}")
endif()
