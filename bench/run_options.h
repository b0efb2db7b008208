// The two options of the benchmarks that run a series of commands against
// the paced printer: how many, and the printer's working time.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace comdireta::bench {

struct RunOptions {
    int runs = 30;
    int workMs = 50;
};

// --runs N (at least 1) and --work-ms N (at least 0); --help prints the usage
// and ends the program, anything else ends it with status 64.
inline RunOptions parseRunOptions(int argc, char** argv, const char* program) {
    RunOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help") {
            std::printf("usage: %s [--runs N (30)] [--work-ms N (50)]\n", program);
            std::exit(0);
        }
        if ((option == "--runs" || option == "--work-ms") && i + 1 < argc) {
            const int value = std::atoi(argv[++i]);
            (option == "--runs" ? o.runs : o.workMs) = value;
            if (value < (option == "--runs" ? 1 : 0)) {
                std::fprintf(stderr, "%s: bad %s\n", program, option.c_str());
                std::exit(64);
            }
            continue;
        }
        std::fprintf(stderr, "%s: unknown option %s\n", program, option.c_str());
        std::exit(64);
    }
    return o;
}

}  // namespace comdireta::bench
