# Included by the top-level CMakeLists.txt when COMDIRETA_FUZZ is on: a tree of
# its own, made by clang, with the fuzz targets (the exchange, and the parsers
# of traces, send scripts, ports.conf and command texts) built for libFuzzer's
# coverage, AddressSanitizer and UndefinedBehaviorSanitizer, and nothing that
# needs Qt or GoogleTest.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "COMDIRETA_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

add_subdirectory(protocol)
add_subdirectory(serial)
add_subdirectory(printer_link)
add_subdirectory(form)
add_subdirectory(frame_trace)
add_subdirectory(report)
# Only the libraries the targets link are built from these, not the programs.
add_subdirectory(options EXCLUDE_FROM_ALL)
add_subdirectory(pty EXCLUDE_FROM_ALL)
add_subdirectory(sim EXCLUDE_FROM_ALL)
add_subdirectory(send EXCLUDE_FROM_ALL)
add_subdirectory(tests/fuzz)
