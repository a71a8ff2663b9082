// The broadcast as the controlling program describes it on the command line.
#include <cstdio>

#include "app/TfrmAirlume.h"
#include "diagnostics/CommandLine.h"
#include "diagnostics/DestinationReference.h"
#include "diagnostics/DestinationText.h"
#include "diagnostics/EndTimeText.h"
#include "diagnostics/PrintableText.h"
#include "diagnostics/SecretMask.h"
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
    TBroadcastParameters& p = m_oParams;
    // 1-3.
    p.m_dFinishAirlume = 0;
    p.m_iInstance = InstanceParameter();
    p.m_sUrlPath = ResolveDestinationParameter(ParamStr(2), [this](const std::string& line) { m_oLog.AddLog(line); });
    // Masked whole wherever it is shown from now on, a key with a blank in it too.
    RememberDestination(p.m_sUrlPath);
    p.m_sConfig = ParamStr(3);
    p.m_sSink = ParamStr(4);
    p.m_sTipo = ParamStr(5);
    p.m_sFormatoOut = ParamStr(6);
    if (!ParamStr(7).empty())
        m_oSettings.m_sFrame = ParamStr(7);

    // 4. Extra writer options.
    const std::string extra = ParamStr(9);
    const std::string trimmed = TrimText(extra);
    p.m_sExtraParams = (trimmed.empty() || trimmed == "(ignore)") ? "" : " " + extra;

    // 5. Scheduled end.
    if (!ParamStr(10).empty()) {
        TDateTime end = ParseEndTime(ParamStr(10), Clock().Now());
        if (end != 0) {
            p.m_dFinishAirlume = end;
            m_oLog.AddLog("Airlume end param: " + FormatDateTime("dd/mm/yyyy - hh:nn:ss", end));
            SetEndTimerOn(true);
        } else {
            m_oLog.AddLog("Airlume end param not read, no scheduled end: " + ParamStr(10));
        }
    }

    // 6. Facebook end mode.
    p.m_bForceDelete = false;
    if (p.m_sTipo == "FACEBOOK") {
        p.m_bForceDelete = ParamStr(8) == "DELETE";
        m_oLog.AddLog(p.m_bForceDelete ? "Delete Video from Facebook Param" : "End Video from Facebook Param");
        m_oFacebook.ReadFacebookProfile();
    }

    // 7. Without the essentials there is no broadcast: the soft finish, at
    //    once, with a line that names what is missing for whoever started it
    //    (a service manager's or an orchestrator's log reads standard error).
    const std::string missing = MissingEssential();
    const bool essentialsMissing = !missing.empty();
    if (essentialsMissing) {
        const std::string line = "Essential parameters are missing: " + missing + "; the broadcast ends";
        std::fprintf(stderr, "airlume: %s\n", MaskStreamSecrets(PrintableText(line)).c_str());
        m_oLog.AddLog(line);
        m_oLog.NoteError(line);
        m_oReporter.WriteStatusFile("ERRO");
        // A destination the instance cannot use goes no further: not into the
        // window's title, the publisher's record or the health file.
        if (!DestinationKindProblem(p.m_sUrlPath, p.IsRecordingInstance()).empty())
            p.m_sUrlPath.clear();
        m_oEnd.RequestEnd(EEndCause::MissingParameters);
    }

    // 8-10.
    m_oEndpoint.TerminatePreviousInstance();
    m_oBroadcast.SelectVideoFormat();
    ShowServiceIcon();

    // 11. First writer configuration. A broadcast ended in step 7 has no
    //     destination to open (an empty recording folder would point at "/").
    if (essentialsMissing)
        return;
    try {
        m_oBroadcast.OpenWriterProgram(false);
    } catch (const std::exception& e) {
        m_oLog.AddLog(std::string("OpenWriterProgram: ") + e.what());
    }
}

std::string TfrmAirlume::MissingEssential() const
{
    if (m_oParams.m_iInstance == 99)
        return ParamStr(1).empty() ? "no instance number (parameter 1)"
                                   : "parameter 1 is no usable instance number: " + ParamStr(1);
    if (m_oParams.m_sUrlPath.empty())
        return "no destination (parameter 2)";
    if (ParamStr(3).empty())
        return "no writer configuration (parameter 3)";
    if (ParamStr(4).empty())
        return "no sink (parameter 4)";
    const std::string kind = DestinationKindProblem(m_oParams.m_sUrlPath, m_oParams.IsRecordingInstance());
    // Text that is no URL is not shown: it may be a key in another form (a
    // Secret's base64), which no masking would recognise.
    if (!kind.empty())
        return "no usable destination (parameter 2): " + kind +
               (m_oParams.IsRecordingInstance() ? ": " + MaskStreamSecrets(m_oParams.m_sUrlPath) : "");
    return "";
}

void TfrmAirlume::ShowServiceIcon()
{
    const bool record = m_oParams.m_iInstance == 0;
    const bool face = m_oParams.m_sTipo == "FACEBOOK";
    const bool youtube = m_oParams.m_sTipo == "YOUTUBE";
    m_oView.SetIconVisible(TIcon::Record, record);
    m_oView.SetIconVisible(TIcon::Face, face);
    m_oView.SetIconVisible(TIcon::Youtube, youtube);
    m_oView.SetIconVisible(TIcon::Streaming, !record && !face && !youtube);
}
