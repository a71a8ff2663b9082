// Stands in for the publisher: prints each parameter it was given between < and >, one a line,
// then the probe page of the connection check between [ and ] when its variable is set.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        std::printf("<%s>\n", argv[i]);
    if (const char* probe = std::getenv("AIRLUME_CONNECTION_CHECK_URL"); probe && *probe)
        std::printf("[%s]\n", probe);
    return 0;
}
