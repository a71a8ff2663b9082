// A test that needs something of the machine (root, a tmpfs, Xvfb, ffprobe)
// skips where it is missing on a developer's machine, but fails under CI,
// which runs as root on a machine that has all of it: a skip there would hide
// a test that never ran.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

inline bool RunningInCi()
{
    const char* ci = std::getenv("CI");
    return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

#define AIRLUME_REQUIRE(condition, missing)                                   \
    do {                                                                     \
        if (!(condition)) {                                                  \
            if (RunningInCi())                                               \
                FAIL() << "CI machine lacks what this test needs: " << missing; \
            GTEST_SKIP() << missing;                                         \
        }                                                                    \
    } while (0)
