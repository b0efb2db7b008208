# comdireta_windows_program(TARGET DESCRIPTION TEXT [WINDOW] [ICON FILE]):
# gives a Windows executable its resources, the same for every program we
# ship: the version that Explorer's file properties show (the project's
# version, name and copyright) and the application manifest.
#
# The manifest asks for the UTF-8 ANSI code page (Windows 10 1903 and later):
# the programs take their arguments from the wide command line as UTF-8 and
# open the files they name (a script, a log) through the narrow C library
# calls, which then read those names as UTF-8 rather than in the system's
# code page. It also declares long paths, runs the program as the user who
# started it (asInvoker: no elevation prompt) and names the Windows versions
# it was tested on. WINDOW adds what a program with a window needs: the
# common controls 6 (the system's visual styles) and per-monitor DPI.
#
# The texts may be UTF-8: the resource script says so to windres.
set(COMDIRETA_PRODUCT_NAME "Comunicação Direta com a Impressora Fiscal")
# As packaging/copyright states them.
set(COMDIRETA_COMPANY "comdireta developers")
set(COMDIRETA_COPYRIGHT "Copyright 2026 comdireta developers. No licence granted: all rights reserved.")
set(COMDIRETA_WINDOWS_TEMPLATES ${CMAKE_CURRENT_LIST_DIR}/windows)

function(comdireta_windows_program target)
    cmake_parse_arguments(P "WINDOW" "DESCRIPTION;ICON" "" ${ARGN})
    if(NOT P_DESCRIPTION)
        message(FATAL_ERROR "comdireta_windows_program(${target}): DESCRIPTION is missing")
    endif()
    set(description ${P_DESCRIPTION})
    set(file_name ${target}.exe)
    set(internal_name ${target})
    set(window_dependency "")
    set(window_settings "")
    if(P_WINDOW)
        file(READ ${COMDIRETA_WINDOWS_TEMPLATES}/window_dependency.xml window_dependency)
        file(READ ${COMDIRETA_WINDOWS_TEMPLATES}/window_settings.xml window_settings)
    endif()
    set(icon "")
    if(P_ICON)
        set(icon "1 ICON \"${P_ICON}\"")
    endif()
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
    set(manifest ${dir}/${target}.manifest)
    configure_file(${COMDIRETA_WINDOWS_TEMPLATES}/program.manifest.in ${manifest} @ONLY)
    configure_file(${COMDIRETA_WINDOWS_TEMPLATES}/program.rc.in ${dir}/${target}.rc @ONLY)
    set_source_files_properties(${dir}/${target}.rc PROPERTIES OBJECT_DEPENDS "${manifest};${P_ICON}")
    target_sources(${target} PRIVATE ${dir}/${target}.rc)
endfunction()
