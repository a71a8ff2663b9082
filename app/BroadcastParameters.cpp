// The broadcast as the controlling program describes it on the command line.
#include "app/TfrmAirlume.h"
#include "diagnostics/CommandLine.h"
#include "diagnostics/DestinationReference.h"
#include "diagnostics/EndTimeText.h"
#include "diagnostics/Utilitario.h"

TDateTime TfrmAirlume::ParseEndTime(const std::string& text, TDateTime now)
{
    return ParseEndTimeText(text, now);
}

int TfrmAirlume::InstanceParameter()
{
    int instance = 99;
    return TryStrToInt(ParamStr(1), instance) ? instance : 99;
}

void TfrmAirlume::LoadBroadcastParameters()
{
    // 1-3.
    m_dFinishAirlume = 0;
    m_iInstance = InstanceParameter();
    m_sUrlPath = ResolveDestinationParameter(ParamStr(2), [this](const std::string& line) { AddLog(line); });
    m_sConfig = ParamStr(3);
    m_sSink = ParamStr(4);
    m_sTipo = ParamStr(5);
    m_sFormatoOut = ParamStr(6);
    if (!ParamStr(7).empty())
        m_sFrame = ParamStr(7);

    // 4. Extra writer options.
    const std::string extra = ParamStr(9);
    const std::string trimmed = TrimText(extra);
    m_sExtraParams = (trimmed.empty() || trimmed == "(ignore)") ? "" : " " + extra;

    // 5. Scheduled end.
    if (!ParamStr(10).empty()) {
        TDateTime end = ParseEndTime(ParamStr(10), Clock().Now());
        if (end != 0) {
            m_dFinishAirlume = end;
            AddLog("Airlume end param: " + FormatDateTime("dd/mm/yyyy - hh:nn:ss", end));
            SetEndTimerOn(true);
        } else {
            AddLog("Airlume end param not read, no scheduled end: " + ParamStr(10));
        }
    }

    // 6. Facebook end mode.
    m_bForceDelete = false;
    if (m_sTipo == "FACEBOOK") {
        m_bForceDelete = ParamStr(8) == "DELETE";
        AddLog(m_bForceDelete ? "Delete Video from Facebook Param" : "End Video from Facebook Param");
        ReadFacebookProfile();
    }

    // 7. Without the essentials there is no broadcast: the soft finish, at once.
    const bool essentialsMissing =
        m_iInstance == 99 || m_sUrlPath.empty() || ParamStr(3).empty() || ParamStr(4).empty();
    if (essentialsMissing) {
        NoteError("Essential parameters are missing");
        WriteStatusFile("ERRO");
        DoFinishApplication();
    }

    // 8-10.
    TerminatePreviousInstance();
    SelectVideoFormat();
    ShowServiceIcon();

    // 11. First writer configuration. A broadcast ended in step 7 has no
    //     destination to open (an empty recording folder would point at "/").
    if (essentialsMissing)
        return;
    try {
        OpenWriterProgram(false);
    } catch (const std::exception& e) {
        AddLog(std::string("OpenWriterProgram: ") + e.what());
    }
}

void TfrmAirlume::ShowServiceIcon()
{
    const bool record = m_iInstance == 0;
    const bool face = m_sTipo == "FACEBOOK";
    const bool youtube = m_sTipo == "YOUTUBE";
    m_oView.SetIconVisible(TIcon::Record, record);
    m_oView.SetIconVisible(TIcon::Face, face);
    m_oView.SetIconVisible(TIcon::Youtube, youtube);
    m_oView.SetIconVisible(TIcon::Streaming, !record && !face && !youtube);
}
