// Where a recording instance's writer goes: the dated file of its folder, its
// extension from the configuration, and what killed recordings left behind.
#pragma once

#include <string>
#include <vector>

#include "diagnostics/DateTime.h"
#include "media/MediaSdk.h"

// A container named outright (format='mp4', 'mov' or 'avi') decides; else
// ".mp4" when one of the MP4 detect texts occurs in the configuration (ASCII
// letters in any case; an empty text never matches), ".mov" when the MOV one
// does, ".avi" otherwise.
std::string RecordingExtension(const std::string& config, const std::vector<const std::string*>& mp4Detects,
                               const std::string& movDetect);

std::string WithTrailingSlash(const std::string& folder);

// <folder>/yyyy_mm_dd, the day folder of a recording made at `now`.
std::string RecordingDayFolder(const std::string& folder, TDateTime now);

// Clears the day folders below the destination of what recordings of earlier
// runs, killed before they held anything playable, left there.
void RemoveAbandonedRecordingsBelow(const std::string& destination);

// The file the writer really opened: a name already taken gets "_2", "_3"...
std::string OpenedDestination(const IMFWriterPtr& writer, const std::string& asked);
