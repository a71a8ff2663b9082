// The ten writer slots: creating, configuring, opening, closing and releasing writers.
#include <dirent.h>

#include <cctype>
#include <vector>

#include "app/TfrmAirlume.h"
#include "diagnostics/Utilitario.h"
#include "media/DestinationText.h"
#include "media/SecretMask.h"

void TfrmAirlume::CreateWriterProgram(int index)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        try {
            SetWriterAt(index, CreateMediaObject<IMFWriter>(CLSID_MFWriter));
            SetWriterBuffers(WriterAt(index));
            return;
        } catch (...) {
            // The next attempt follows at once; ten failures leave the slot unusable.
        }
    }
}

void TfrmAirlume::SetWriterBuffers(const IMFWriterPtr& writer)
{
    try {
        auto values = Query<IMNamedValues>(writer);
        values->SetAttribute("writer.buffers", std::to_string(m_iWriterBuffers));
        values->SetAttribute("video.buffers", std::to_string(m_iVideoBuffers));
    } catch (...) {
    }
}

namespace {

// The container a configuration names with format='...' (the last such pair),
// upper case; empty when it names none. video::format and the like are other
// options.
std::string NamedContainer(const std::string& upperConfig)
{
    static const std::string kName = "FORMAT='";
    std::string container;
    for (size_t at = upperConfig.find(kName); at != std::string::npos; at = upperConfig.find(kName, at + 1)) {
        if (at > 0 && !std::isspace(static_cast<unsigned char>(upperConfig[at - 1])))
            continue;
        const size_t value = at + kName.size();
        const size_t close = upperConfig.find('\'', value);
        if (close != std::string::npos)
            container = upperConfig.substr(value, close - value);
    }
    return container;
}

// The extension of a named container among the three a recording promises;
// empty for any other, which keeps the detect texts' choice: a controlling
// program looks for .mp4, .mov and .avi files only.
std::string ExtensionOfContainer(const std::string& container)
{
    for (const char* name : {"MP4", "MOV", "AVI"})
        if (container == name)
            return "." + LowerAscii(container);
    return {};
}

} // namespace

std::string TfrmAirlume::RecordingExtension(const std::string& config) const
{
    const std::string upper = UpperAscii(config);
    // A file must be named after what it holds: a container named outright
    // overrules the detect texts, which only guess from the codec.
    if (std::string named = ExtensionOfContainer(NamedContainer(upper)); !named.empty())
        return named;
    auto contains = [&](const std::string& detect) {
        return !detect.empty() && upper.find(UpperAscii(detect)) != std::string::npos;
    };
    std::string extension = ".avi";
    for (const std::string* detect : {&m_sMP4Detect1, &m_sMP4Detect2, &m_sMP4Detect3, &m_sMP4Detect4,
                                      &m_sMP4Detect5, &m_sMP4Detect6}) {
        if (contains(*detect)) {
            extension = ".mp4";
            break;
        }
    }
    if (contains(m_sMOVDetect))
        extension = ".mov";
    return extension;
}

namespace {

std::string WithTrailingSlash(const std::string& folder)
{
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

// A recording's day folder: yyyy_mm_dd.
bool IsDayFolderName(const std::string& name)
{
    if (name.size() != 10 || name[4] != '_' || name[7] != '_')
        return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// What recordings of earlier runs, killed before they held anything playable,
// may have left in the day folders of the destination.
void RemoveAbandonedRecordingsBelow(const std::string& destination)
{
    DIR* dir = opendir(destination.c_str());
    if (!dir)
        return;
    std::vector<std::string> days;
    while (dirent* entry = readdir(dir))
        if (IsDayFolderName(entry->d_name))
            days.push_back(WithTrailingSlash(destination) + entry->d_name);
    closedir(dir);
    for (const std::string& day : days)
        RemoveAbandonedRecordings(day);
}

// The file the writer really opened: a name already taken gets "_2", "_3"...
std::string OpenedDestination(const IMFWriterPtr& writer, const std::string& asked)
{
    std::string opened;
    try {
        if (Query<IMNamedValues>(writer)->GetAttribute("writer.destination", opened) != M_OK)
            opened.clear();
    } catch (const EMediaError&) {
    }
    return opened.empty() ? asked : opened;
}

} // namespace

void TfrmAirlume::OpenWriterProgram(bool bSilent)
{
    M_AV_PROPS props;
    std::string finalFormat;
    {
        // The frame-rate menu may change the format while a restart opens the writer.
        std::lock_guard lock(m_oAVPropsMutex);
        props = m_AVProps;
        finalFormat = m_sFinalFormat;
    }
    const std::string size = props.vidProps.nWidth != 0
        ? std::to_string(props.vidProps.nWidth) + "x" + std::to_string(props.vidProps.nHeight)
        : finalFormat;
    const std::string config = SubstituirTexto(m_sConfig, " video::size='" + size + "'", "", true);

    if (!bSilent) {
        AddLog("Out Format: " + config);
        AddLog("FrameRate: " + m_sFrame);
        AddLog("Dest.: " + MaskStreamSecrets(m_sUrlPath));
        AddLog("Extra: " + m_sExtraParams);
    }

    // Several destinations are the writer's to name: it dates each folder's files itself.
    const bool several = NamesSeveralDestinations(m_sUrlPath);
    std::string destination = m_sUrlPath;
    if (IsRecordingInstance() && !several) {
        const std::string extension = RecordingExtension(config);
        const std::string folder = WithTrailingSlash(m_sUrlPath) + FormatDateTime("yyyy_mm_dd", Clock().Now());
        destination = folder + "/" + FormatDateTime("yyyy_mm_dd_hh_nn_ss", Clock().Now()) + extension;
        CriarDiretorio(folder);
        if (!m_bRecordingsSwept.exchange(true))
            RemoveAbandonedRecordingsBelow(m_sUrlPath);
    }

    IMFWriterPtr writer = CurrentWriter();
    if (!writer)
        throw EMediaError("Access violation: writer slot " + std::to_string(m_iIndexWriter.load()) + " is empty");
    const MResult opened = writer->OpenOutput(destination, 1, config + m_sExtraParams + m_sLivePlayerExtra);
    NoteOpenResult(writer, opened);

    m_iFramesSinceOpen = 0;
    m_bWriterClosed = false;
    m_oView.SetText(TLabel::Status1, several                ? MaskStreamSecrets(OpenedDestination(writer, destination))
                                     : IsRecordingInstance() ? OpenedDestination(writer, destination)
                                                             : MaskStreamSecrets(destination));
}

void TfrmAirlume::NoteOpenResult(const IMFWriterPtr& writer, MResult opened)
{
    // An output that refuses its configuration or its file refuses every frame
    // until the next open: supervisors learn it and why at once, and a new
    // file that was not made is not reported as made.
    std::string refusal;
    if (opened != M_OK) {
        try {
            Query<IMNamedValues>(writer)->GetAttribute("stat::error", refusal);
        } catch (const EMediaError&) {
        }
        if (refusal.empty())
            refusal = "the writer refused to open";
        refusal = MaskStreamSecrets(refusal);
    }
    {
        std::lock_guard lock(m_oLastErrorMutex);
        m_sOpenRefusal = refusal;
    }
    if (refusal.empty())
        return;
    m_bWriterFailing = true;
    m_bWriterReconnecting = false;
    m_bWriterDown = true;
    NoteError("Writer: " + refusal);
}

std::string TfrmAirlume::OpenRefusal() const
{
    std::lock_guard lock(m_oLastErrorMutex);
    return m_sOpenRefusal;
}

void TfrmAirlume::CloseWriterProgram()
{
    if (m_bWriterClosed.exchange(true))
        return;
    for (int i = 1; i <= 10; ++i) {
        try {
            if (IMFWriterPtr writer = WriterAt(i))
                writer->CloseOutput(1);
        } catch (...) {
        }
    }
}

void TfrmAirlume::ReleaseWriterProgram(int index)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        try {
            SetWriterAt(index, nullptr);
            return;
        } catch (...) {
        }
    }
}
