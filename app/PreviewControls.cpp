// The preview object as the window drives it: monitoring, volume and the
// picture's place (docked in the panel or taken out of it).
#include <QCheckBox>
#include <QSlider>

#include "app/TfrmAirlume.h"
#include "forms/MainForm.h"

namespace {

constexpr int kDocked = 0;
constexpr int kDetached = 1;

} // namespace

void TfrmAirlume::DoPreviewOverlay()
{
    try {
        Query<IMNamedValues>(m_oMedia.m_pPreviewProgram)->SetAttribute("overlay_rms", "true");
    } catch (...) {
    }
}

void TfrmAirlume::DoPreviewMonitor()
{
    TMainFormControls& c = Controls();
    if (!m_oMedia.m_pPreviewProgram)
        return;
    const bool video = c.CheckBoxVideo->isChecked();
    if (video && c.panelPreview->Tag == kDetached) {
        m_oMedia.m_pPreviewProgram->SetPreviewWindow("", PreviewWindowHandle());
        c.panelPreview->Tag = kDocked;
    }
    const bool audio = c.CheckBoxAudio->isChecked();
    m_oMedia.m_pPreviewProgram->ShowPreview("", audio, video);
}

void TfrmAirlume::panelPreviewResize()
{
    if (m_oMedia.m_pPreviewProgram)
        m_oMedia.m_pPreviewProgram->SetPreviewWindow("", PreviewWindowHandle());
}

void TfrmAirlume::CheckBoxVideoClick()
{
    DoPreviewMonitor();
}

void TfrmAirlume::trackBarVolumeChange()
{
    if (m_oMedia.m_pPreviewProgram)
        m_oMedia.m_pPreviewProgram->SetPreviewVolume("", -1, static_cast<double>(Controls().trackBarVolume->value()));
}

void TfrmAirlume::lbFinishOutFormatDblClick()
{
    TMainFormControls& c = Controls();
    if (!c.CheckBoxVideo->isChecked()) {
        // Ticking by program runs the box's click handler, as a click would.
        c.CheckBoxVideo->setChecked(true);
        CheckBoxVideoClick();
        DoPreviewMonitor();
    }
    c.panelPreview->Tag = c.panelPreview->Tag == kDocked ? kDetached : kDocked;
    if (!m_oMedia.m_pPreviewProgram)
        return;
    if (c.panelPreview->Tag == kDocked)
        m_oMedia.m_pPreviewProgram->SetPreviewWindow("", PreviewWindowHandle());
    else
        m_oMedia.m_pPreviewProgram->SetPreviewWindow("", 0);
}
