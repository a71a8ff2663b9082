// The media objects of a broadcast: made by start-up (FormCreate) before any
// worker thread starts and dropped by the end's destroy steps after the
// threads are switched off, so between the two they only are read.
#pragma once

#include "media/MediaSdk.h"

struct TMediaObjects {
    IMPreviewPtr m_pPreviewProgram;  // the window's preview
    IMFFactoryPtr m_oFrameFactory;   // copies each frame the program thread takes
    IMFDevicePtr m_pLivePreviewP;    // the live input
};
