/*
 * Replaces an instance's health file with a fresh snapshot, one write at a time under a mutex. A
 * failure thrown as a std::exception goes to the log and not to the caller.
 */
#include "diagnostics/HealthWriter.h"

#include <stdexcept>

#include "diagnostics/FileReplace.h"
#include "diagnostics/Utilitario.h"

THealthWriter::THealthWriter(const int& instance, ILog& log) : instance_(instance), log_(log) {}

void THealthWriter::Write(int exitCode, const std::function<THealth()>& snapshot)
{
    std::lock_guard lock(mutex_);
    // "ended" is the last word: a status cycle that was about to write must
    // not put "running" back after it.
    if (m_iExitCode >= 0)
        return;
    if (exitCode >= 0)
        m_iExitCode = exitCode;
    try {
        const std::string folder = PastaConfigUsuario();
        if (!PastaConfigPropria(folder))
            throw std::runtime_error("Cannot write into folder \"" + folder + "\"");
        std::string error;
        if (!ReplaceFileContents(folder + HealthFileName(instance_), FormatHealthJson(snapshot()), error))
            throw std::runtime_error(error);
        // A success forgets the failure, so the same one is logged again if it returns later.
        lastFailure_.clear();
    } catch (const std::exception& e) {
        if (lastFailure_ != e.what())
            log_.AddLogTask(std::string(" GHF - Error: ") + e.what());
        lastFailure_ = e.what();
    }
}
