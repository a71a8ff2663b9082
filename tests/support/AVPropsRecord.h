// A frame format record with only the fields the tests care about set.
#pragma once

#include "media/MediaTypes.h"

inline M_AV_PROPS AVPropsRecord(int32_t code, int width = 0, int height = 0, double rate = 0,
                                int32_t interlace = 0, int channels = 0)
{
    M_AV_PROPS p = ZeroAVProps();
    p.vidProps.eVideoFormat = code;
    p.vidProps.nWidth = width;
    p.vidProps.nHeight = height;
    p.vidProps.dblRate = rate;
    p.vidProps.eInterlace = interlace;
    p.audProps.nChannels = channels;
    return p;
}
