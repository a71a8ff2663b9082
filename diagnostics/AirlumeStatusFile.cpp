// The heartbeat file other programs read: seven CR LF lines, replaced whole.
#include <cstdio>
#include <mutex>
#include <unistd.h>

#include "app/TfrmAirlume.h"
#include "diagnostics/Utilitario.h"

namespace {

std::mutex& StatusFileMutex()
{
    static std::mutex m;
    return m;
}

// Written beside the final name and renamed over it, so a reader never sees half a file.
void WriteWhole(const std::string& path, const std::string& content)
{
    const std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        throw std::runtime_error("Cannot create file \"" + temp + "\"");
    const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        std::remove(temp.c_str());
        throw std::runtime_error("Cannot write file \"" + temp + "\"");
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        throw std::runtime_error("Cannot replace file \"" + path + "\"");
    }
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
        const std::string path = PastaConfigUsuario() + "Publisher" + std::to_string(m_iInstance) + ".dat";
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
            content += line + "\r\n";
        WriteWhole(path, content);
    } catch (const std::exception& e) {
        AddLogTask(std::string(" GST - Error: ") + e.what());
    }
}
