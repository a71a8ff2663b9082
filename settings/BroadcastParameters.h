// The broadcast as the controlling program describes it on the command line,
// as one record. Start-up fills it (LoadBroadcastParameters) before any worker
// thread starts; it is read-only afterwards.
#pragma once

#include <atomic>
#include <string>

#include "diagnostics/DateTime.h"

struct TBroadcastParameters {
    int m_iInstance = 99;           // parameter 1; 99 when missing or not a number
    std::string m_sUrlPath;         // 2: the stream URL, or the recording folder
    std::string m_sConfig;          // 3: the writer configuration
    std::string m_sSink;            // 4: the sink the live input captures from
    std::string m_sTipo;            // 5: "FACEBOOK", "YOUTUBE" or any other service
    std::string m_sFormatoOut;      // 6: the output video format
    std::string m_sExtraParams;     // 9: empty, or a blank and the extra writer options
    // 8: the Facebook delete mode; read by every finish, whichever thread runs it.
    std::atomic<bool> m_bForceDelete{false};
    TDateTime m_dFinishAirlume = 0; // 10: the scheduled end; 0: none

    // Instance 0 and every number above 90 record to a file; all others stream.
    bool IsRecordingInstance() const { return m_iInstance == 0 || m_iInstance > 90; }
};
