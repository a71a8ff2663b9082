// The suite's reading of the Prometheus text format as a command, for scripts
// that fetch metrics from where a test program cannot reach (a pod):
//   exposition_check [FILE]    (standard input without FILE)
// Prints every problem a scraper would have with the text and the number of
// samples; exit status 0 when the text is sound and holds samples, else 1.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "support/Exposition.h"

int main(int argc, char** argv)
{
    std::stringstream text;
    if (argc > 1) {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "exposition_check: cannot read %s\n", argv[1]);
            return 1;
        }
        text << in.rdbuf();
    } else {
        text << std::cin.rdbuf();
    }
    const TExposition exposition = ReadExposition(text.str());
    for (const std::string& problem : exposition.problems)
        std::printf("problem: %s\n", problem.c_str());
    std::printf("%zu samples in %zu families\n", exposition.samples.size(), exposition.types.size());
    return exposition.problems.empty() && !exposition.samples.empty() ? 0 : 1;
}
