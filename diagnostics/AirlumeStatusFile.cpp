// The heartbeat file other programs read: seven CR LF lines, replaced whole.
#include <mutex>
#include <unistd.h>

#include "app/TfrmAirlume.h"
#include "diagnostics/FileReplace.h"
#include "diagnostics/PrintableText.h"
#include "diagnostics/SecretMask.h"
#include "diagnostics/Utilitario.h"

namespace {

std::mutex& StatusFileMutex()
{
    static std::mutex m;
    return m;
}

// A reader counts on seven lines: a text from outside (the type from the
// command line, a label) must not add one, nor carry a secret.
std::string StatusLine(const std::string& text)
{
    return MaskStreamSecrets(PrintableText(text)) + "\r\n";
}

} // namespace

void TfrmAirlume::WriteStatusFile(const std::string& status)
{
    try {
        // Taken before the word is chosen: a heartbeat "OK" prepared while an
        // error was being written must not land after it.
        std::lock_guard lock(StatusFileMutex());
        // An error that ends the broadcast stays the last word until the process is gone.
        if (status == "ERRO")
            m_bStatusErro = true;
        const std::string folder = PastaConfigUsuario();
        if (!PastaConfigPropria(folder))
            throw std::runtime_error("Cannot write into folder \"" + folder + "\"");
        const std::string path = folder + "Publisher" + std::to_string(m_iInstance) + ".dat";
        const std::string lines[] = {
            DateTimeToStr(Clock().Now(), m_oFmt),
            m_bStatusErro ? "ERRO" : status,
            std::to_string(getpid()),
            std::to_string(m_iWindowHandle.load()),
            m_sTipo,
            m_oView.Text(TLabel::TempoAtivo),
            std::to_string(m_oView.EncodingLevel()),
        };
        std::string content;
        for (const std::string& line : lines)
            content += StatusLine(line);
        // A new file under a name no one can guess, renamed over the old one:
        // a reader never sees half a file, and nothing planted is followed.
        std::string error;
        if (!ReplaceFileContents(path, content, error))
            throw std::runtime_error(error);
    } catch (const std::exception& e) {
        AddLogTask(std::string(" GST - Error: ") + e.what());
    }
    // The error that ends the broadcast reaches supervisors at once, not with the next heartbeat.
    if (status == "ERRO")
        WriteHealthFile();
}
