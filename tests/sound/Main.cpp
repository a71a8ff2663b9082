// The sound tests end as the shipped program does: straight out, without
// running the library destructors at exit. Qt Multimedia tears its PulseAudio
// connection down from a static destructor, and libpulse can trip its own
// assertion there ("p->srb == srb" in pstream.c) while its loop thread still
// serves the shared ring buffer; the process then aborts after every test
// has passed. The program never reaches that teardown: it ends with _exit.

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    _exit(result);
}
