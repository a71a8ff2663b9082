// Stands in for the publisher: prints each parameter it was given between < and >, one a line.
#include <cstdio>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        std::printf("<%s>\n", argv[i]);
    return 0;
}
