#include "media/ffmpeg/common/FreedMemory.h"

#include <malloc.h>

void ReturnFreedMemory()
{
    // Every arena, and the free pages inside them as well as at their tops.
    malloc_trim(0);
}
