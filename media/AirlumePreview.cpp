// The preview object as the window drives it.
#include "app/TfrmAirlume.h"

void TfrmAirlume::DoPreviewOverlay()
{
    try {
        Query<IMNamedValues>(m_pPreviewProgram)->SetAttribute("overlay_rms", "true");
    } catch (...) {
    }
}

void TfrmAirlume::DoPreviewMonitor()
{
    // The monitoring boxes come with the window's controls; until then the
    // preview stays silent and dark.
    if (m_pPreviewProgram)
        m_pPreviewProgram->ShowPreview("", false, false);
}
