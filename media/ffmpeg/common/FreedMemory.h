// Memory that a closed output freed goes back to the system.
#pragma once

// glibc keeps what was freed in its arenas for the next allocation. An
// output's encoders and muxer free tens of MiB at once when it closes, and
// the next output's blocks land elsewhere in the arenas: the resident size
// would settle a few MiB higher or lower after each new file or restart.
// Handing the free pages back once, when an output closes (a few times a
// minute at most), keeps it level; the steady stream never calls it, so its
// pictures keep their pages.
void ReturnFreedMemory();
