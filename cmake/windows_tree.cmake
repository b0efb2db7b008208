# The Windows tree (cmake/mingw-w64-x86_64.cmake): everything that needs no
# Qt, statically linked so that each .exe runs on a clean Windows machine,
# and its tests. scripts/build-windows.sh makes it; the tests run under Wine
# (tests/windows/run_under_wine.sh).
add_link_options(-static)

# nlohmann-json and CLI11 are header-only Debian packages under /usr/include.
# That folder must not reach the cross compiler (glibc's headers would hide
# mingw's), and their own package files point there: a folder holding only
# links to the two, and package files of our own that name it.
set(COMDIRETA_HOST_INCLUDE /usr/include CACHE PATH "where nlohmann/ and CLI/ are installed")
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
set(host_packages ${CMAKE_BINARY_DIR}/host-packages)
file(MAKE_DIRECTORY ${host_headers})
foreach(library nlohmann CLI)
    file(CREATE_LINK ${COMDIRETA_HOST_INCLUDE}/${library} ${host_headers}/${library} SYMBOLIC)
endforeach()
foreach(package IN ITEMS "nlohmann_json;nlohmann_json::nlohmann_json"
                         "CLI11;CLI11::CLI11")
    list(GET package 0 name)
    list(GET package 1 target)
    file(WRITE ${host_packages}/${name}/${name}Config.cmake
         "if(NOT TARGET ${target})\n"
         "    add_library(${target} INTERFACE IMPORTED)\n"
         "    set_target_properties(${target} PROPERTIES\n"
         "        INTERFACE_INCLUDE_DIRECTORIES ${host_headers}\n"
         "        INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${host_headers})\n"
         "endif()\n")
    # Any version asked for: the headers are Debian's, whatever it ships.
    file(WRITE ${host_packages}/${name}/${name}ConfigVersion.cmake
         "set(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
    set(${name}_DIR ${host_packages}/${name})
endforeach()

enable_language(RC)
include(cmake/windows_program.cmake)

# The tests first: ninja starts the compiles it may start in the order they
# are written, and GoogleTest and the test programs, written last, left the
# build ending in one long chain on one core.
enable_testing()
add_subdirectory(tests/windows)
add_subdirectory(protocol)
add_subdirectory(serial)
add_subdirectory(printer_link)
add_subdirectory(pty)
add_subdirectory(form)
add_subdirectory(frame_trace)
add_subdirectory(report)
add_subdirectory(options)
add_subdirectory(send)
add_subdirectory(sim)
add_subdirectory(monitor)
add_subdirectory(extcap)
add_subdirectory(win32_window)
add_subdirectory(packaging/windows)
add_subdirectory(bench/windows)
