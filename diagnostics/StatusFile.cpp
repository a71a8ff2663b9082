#include "diagnostics/StatusFile.h"

#include <stdexcept>
#include <unistd.h>

#include "diagnostics/FileReplace.h"
#include "diagnostics/PrintableText.h"
#include "diagnostics/SecretMask.h"
#include "diagnostics/Utilitario.h"

namespace {

// A reader counts on seven lines: a text from outside (the type from the
// command line, a label) must not add one, nor carry a secret.
std::string StatusLine(const std::string& text)
{
    return MaskStreamSecrets(PrintableText(text)) + "\r\n";
}

} // namespace

TStatusFile::TStatusFile(const int& instance, IClock& clock, ILog& log)
    : instance_(instance), clock_(clock), log_(log)
{
    m_oFmt.ShortDateFormat = "yyyy-mm-dd";
    m_oFmt.DateSeparator = '-';
    m_oFmt.LongTimeFormat = "hh:nn:ss";
    m_oFmt.TimeSeparator = ':';
}

void TStatusFile::Write(const std::string& status, const TStatusLines& fields)
{
    try {
        std::lock_guard lock(writeMutex_);
        if (status == "ERRO")
            m_bStatusErro = true;
        const std::string folder = PastaConfigUsuario();
        if (!PastaConfigPropria(folder))
            throw std::runtime_error("Cannot write into folder \"" + folder + "\"");
        const std::string path = folder + "Publisher" + std::to_string(instance_) + ".dat";
        const std::string lines[] = {
            DateTimeToStr(clock_.Now(), m_oFmt),
            m_bStatusErro ? "ERRO" : status,
            std::to_string(getpid()),
            std::to_string(fields.windowHandle),
            fields.tipo,
            fields.timeOnAir,
            std::to_string(fields.encodingLevel),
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
        log_.AddLogTask(std::string(" GST - Error: ") + e.what());
    }
}
