// The end of a Facebook live video: the sibling program Studiora keeps, per
// instance, the live video's address, the Graph API's base address and an
// access token in its profile file; the end of the broadcast posts the request
// that ends the live video (or, in delete mode, only logs the video's address).
#pragma once

#include <string>

#include "diagnostics/InstanceLog.h"
#include "runtime/UiThread.h"
#include "settings/BroadcastParameters.h"

class TFacebookFinish {
public:
    TFacebookFinish(const TBroadcastParameters& params, ILog& log, IUiThread& ui);

    // At start-up, for a FACEBOOK broadcast: the video's address and the API's
    // base address from the profile of this instance.
    void ReadFacebookProfile();
    // Read at the end only, so the token is held no longer than it is needed.
    std::string ReadFacebookToken(int instance);
    // Ends the live video (or only logs it when bDelete); waits half a second
    // after a request. Never raises; a failure is logged and the end goes on.
    void FinishFacebookVideo(bool bDelete);

private:
    const TBroadcastParameters& params_;
    ILog& log_;
    IUiThread& ui_;
    // Set once at start-up (UI thread), read by the finish, whichever thread runs it.
    std::string m_sStreamUrlFB, m_sBaseURLFB;
};
