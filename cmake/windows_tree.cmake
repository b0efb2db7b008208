# The Windows tree (cmake/mingw-w64-x86_64.cmake): everything that needs no
# Qt, statically linked so that each .exe runs on a clean Windows machine,
# and its tests. scripts/build-windows.sh makes it; the tests run under Wine
# (tests/windows/run_under_wine.sh).
add_link_options(-static)

add_subdirectory(serial)
add_subdirectory(printer_link)

enable_testing()
add_subdirectory(tests/windows)
