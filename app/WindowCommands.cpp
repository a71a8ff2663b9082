// The window's commands: write the settings, restart the writer gently, choose
// the frame rate, end the publisher, and the window's way in and out of the tray.
#include <QMessageBox>

#include "app/TfrmAirlume.h"
#include "dialogs/QvDialog.h"
#include "settings/SaveDesktop.h"

namespace {

// The frame-rate choices, in the order the menu offers them.
const std::vector<std::string> kFrameRateChoices = {"Auto", "23.98p", "24p",    "25p",    "29.97p", "30p",
                                                    "50i",  "59.94i", "60i",    "50p",    "59.94p", "60p"};

} // namespace

void TfrmAirlume::ImgRecordDblClick()
{
    m_pSaveDesktop->ExportaControles();
}

void TfrmAirlume::lbEncodingDblClick()
{
    m_oRecovery.DoSoftRestart();
}

void TfrmAirlume::Restaurar1Click()
{
    RestoreFromTray();
}

void TfrmAirlume::FormClose()
{
    // Closing never ends the broadcast: the window goes back to the tray.
    HideToTray();
}

void TfrmAirlume::FrameRate1Click()
{
    // The dialog hands back its list's text even on cancel: it works on a copy.
    std::string frame = m_oSettings.m_sFrame;
    if (!InputComboBox("Frame Rate", "Frame Rate:", frame, kFrameRateChoices, 1, nullptr))
        return;
    m_oSettings.m_sFrame = frame;
    m_pSaveDesktop->ExportaControle("FrameRate" + std::to_string(m_oParams.m_iInstance));
    m_oBroadcast.SelectVideoFormat();
}

void TfrmAirlume::Finalizar1Click()
{
    auto answer = QMessageBox::question(this, "Airlume", "Deseja mesmo finalizar a execução do sistema?",
                                        QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        m_oEnd.DoFinishApplication();
}
