// The sound server of a sound test program: Qt Multimedia and libpulse find
// their server once per process, so every test of the program shares one
// daemon, started at first use and pointed to by this process's environment.
#pragma once

#include "support/PulseAudio.h"

inline TPulseAudio& SoundServer()
{
    static TPulseAudio server;
    static const bool started = [] {
        if (!server.Start())
            return false;
        server.UseInThisProcess();
        return true;
    }();
    (void)started;
    return server;
}
