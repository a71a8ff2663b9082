// Loaded into the publisher with LD_PRELOAD by the soak. Every ten seconds it
// appends the allocator's own account to the file AIRLUME_HEAP_PROBE names:
//
//   <bytes in use> <bytes free inside the arenas> <bytes of the arenas> <bytes mapped apart>
//
// Resident memory alone cannot tell live data that grows from free space the
// allocator keeps after a burst; these four can. The figures cover every
// arena, so the encoder's and the writer's threads count too.

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned kIntervalSeconds = 10;
char g_path[4096];

void* Probe(void*)
{
    for (;;) {
        sleep(kIntervalSeconds);
        const struct mallinfo2 m = mallinfo2();
        char line[160];
        const int n = std::snprintf(line, sizeof line, "%zu %zu %zu %zu\n", m.uordblks + m.hblkhd, m.fordblks,
                                    m.arena, m.hblkhd);
        const int fd = open(g_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            continue;
        if (write(fd, line, static_cast<size_t>(n)) != n)
            std::fprintf(stderr, "heap probe: could not write %s\n", g_path);
        close(fd);
    }
    return nullptr;
}

__attribute__((constructor)) void StartProbe()
{
    const char* path = std::getenv("AIRLUME_HEAP_PROBE");
    if (!path || std::strlen(path) >= sizeof g_path)
        return;
    std::strcpy(g_path, path);
    // Only this process is measured, not whatever it starts.
    unsetenv("AIRLUME_HEAP_PROBE");
    unsetenv("LD_PRELOAD");
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (pthread_create(&thread, &attr, Probe, nullptr) != 0)
        std::fprintf(stderr, "heap probe: no thread\n");
    pthread_attr_destroy(&attr);
}

} // namespace
