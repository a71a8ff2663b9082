// The end of a Facebook live video. The Graph API request is not sent yet: the
// profile and token handling come with the live-video finish.
#include "app/TfrmAirlume.h"

void TfrmAirlume::FinishFacebookVideo(bool)
{
}

void TfrmAirlume::ReadFacebookProfile()
{
}
