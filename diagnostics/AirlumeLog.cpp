// The main object's log entry points; every entry of an instance lands in its one file.
#include "app/TfrmAirlume.h"
#include "diagnostics/Log.h"
#include "diagnostics/PrintableText.h"
#include "diagnostics/SecretMask.h"

void TfrmAirlume::AddLog(const std::string& message)
{
    AddLogExt(message, ".LOG");
}

void TfrmAirlume::AddLogTask(const std::string& message)
{
    StartTask([this, message] { AddLogExt(message, ".LOG"); });
}

void TfrmAirlume::AddLogExt(const std::string& message, const std::string& extension)
{
    // Messages quote texts from the command line, files, peers and the engine:
    // each becomes one line, and no secret among them reaches the file.
    GravaLog(MaskStreamSecrets(PrintableText(message)), extension, std::to_string(m_iInstance));
}

void TfrmAirlume::AddLogTokensMasked(const std::string& message)
{
    GravaLog(MaskTokens(PrintableText(message)), ".LOG", std::to_string(m_iInstance));
}
