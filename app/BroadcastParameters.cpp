// The broadcast as the controlling program describes it on the command line.
#include <cctype>

#include "app/TfrmAirlume.h"
#include "diagnostics/CommandLine.h"
#include "diagnostics/Utilitario.h"

namespace {

// Reads "yyyy-mm-dd" optionally followed by a blank and "hh:nn[:ss]".
bool ParseNumberRun(const std::string& text, size_t& pos, int& value)
{
    size_t start = pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && pos - start < 9)
        ++pos;
    if (pos == start)
        return false;
    value = std::stoi(text.substr(start, pos - start));
    return true;
}

bool Expect(const std::string& text, size_t& pos, char c)
{
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}

// A year of one or two digits is one of the current century: "26-12-31" in
// 2026 is the end of this year, not of the year 26.
int FullYear(int year, size_t digits, TDateTime now)
{
    if (digits > 2)
        return year;
    int nowYear = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    DecodeDateTime(now, nowYear, month, day, hour, minute, second, msec);
    return nowYear / 100 * 100 + year;
}

} // namespace

TDateTime TfrmAirlume::ParseEndTime(const std::string& raw, TDateTime now)
{
    std::string text = TrimText(raw);
    size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!ParseNumberRun(text, pos, year))
        return 0;
    year = FullYear(year, pos, now);
    if (!Expect(text, pos, '-') || !ParseNumberRun(text, pos, month) || !Expect(text, pos, '-') ||
        !ParseNumberRun(text, pos, day))
        return 0;
    if (pos < text.size()) {
        if (!Expect(text, pos, ' '))
            return 0;
        while (pos < text.size() && text[pos] == ' ')
            ++pos;
        if (!ParseNumberRun(text, pos, hour) || !Expect(text, pos, ':') || !ParseNumberRun(text, pos, minute))
            return 0;
        if (pos < text.size() && (!Expect(text, pos, ':') || !ParseNumberRun(text, pos, second)))
            return 0;
        if (pos != text.size())
            return 0;
    }
    TDateTime value = 0;
    if (!TryEncodeDateTime(year, month, day, hour, minute, second, 0, value))
        return 0;
    return value;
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
    m_sUrlPath = ParamStr(2);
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
        m_iInstance == 99 || ParamStr(2).empty() || ParamStr(3).empty() || ParamStr(4).empty();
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
