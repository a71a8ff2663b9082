// Set-up of the live input at start-up: buffering, no-signal behaviour, the
// external audio device that "ForcedExtAudioDev" names.
#pragma once

#include <string>

#include "diagnostics/InstanceLog.h"
#include "media/MediaSdk.h"
#include "settings/PublisherSettings.h"

// The input's properties, in the order the input is given them; one the input
// refuses is simply not in force.
void ConfigureLiveInput(const IMFDevicePtr& input, const TPublisherSettings& settings);

// Selects the external audio device by its entry's name (any letter case), or
// by the system's name of the device; a name that selects nothing is logged
// once with the devices there are.
void ConfigureExtAudio(const IMFDevicePtr& input, const TPublisherSettings& settings, ILog& log);

// The entry of the external audio category for the name; -1 when none.
int FindExtAudioIndex(IMFDevice& input, const std::string& name);
int FindExtAudioEntry(IMFDevice& input, const std::string& name, bool byDevice);
// The external audio devices that "ForcedExtAudioDev" can name, for the log.
std::string ExtAudioDeviceList(IMFDevice& input);
