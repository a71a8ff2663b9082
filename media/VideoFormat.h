// The catalogue of published video formats: the frame format record, the
// format label and the size text for an output format name and a frame rate.
#pragma once

#include <string>

#include "media/MediaTypes.h"
#include "settings/PublisherSettings.h"

struct TVideoFormat {
    M_AV_PROPS props = ZeroAVProps();
    std::string label = "?";      // "?": the catalogue has no row for the pair
    std::string sizeText;         // "1920x1080", for a coded format; empty otherwise
};

TVideoFormat ChooseVideoFormat(const std::string& format, const std::string& frame);

// The coded format of the "720" or "1080" rows for the frame rate; the
// default for any other name or rate.
int VideoFormatForRate(const std::string& name, const std::string& frame, int defaultCode);

// "ExternalAudioCaptureFPS" as derived from "FrameRate" at start-up.
void DeriveAudioCaptureRate(TPublisherSettings& settings);
