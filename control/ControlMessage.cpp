// How a controlling program (or a service manager) reaches a running publisher.
#include "app/TfrmAirlume.h"

void TfrmAirlume::HandleTerminateRequest()
{
    // A second request while the broadcast is already ending changes nothing.
    if (m_bShutDown || m_bShutdownBegun)
        return;
    AddLog("Airlume Terminate Signal");
    if (m_iInstance == 0)
        TaskFinishAL();
    else
        DoFinishPublisher();
}

void TfrmAirlume::TerminatePreviousInstance()
{
    // The caption names the stream; it is how a controller finds this publisher.
    m_oView.SetText(TLabel::Caption, "AmbreloTech Airlume - Stream: " + m_sUrlPath);
}
