#include "control/ControlEndpoint.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <set>
#include <unistd.h>

#include "control/ControlChannel.h"
#include "control/ControlWire.h"
#include "control/RuntimeFolder.h"
#include "diagnostics/PrintableText.h"
#include "diagnostics/SecretMask.h"
#include "diagnostics/Utilitario.h"

struct TControlLink {
    TControlChannel channel;
    std::unique_ptr<QSocketNotifier> notifier;  // after the channel: it goes before the socket closes
    std::set<pid_t> refusedPeers;
    std::set<pid_t> garbledPeers;
};

namespace {

// Each peer is named once in the log, however many messages it sends; past this
// many peers nobody new is named, so a flood cannot fill the log.
constexpr size_t kPeersNamedInLog = 64;

bool FirstFromPeer(std::set<pid_t>& seen, pid_t pid)
{
    return seen.size() < kPeersNamedInLog && seen.insert(pid).second;
}

} // namespace

TControlEndpoint::TControlEndpoint(const TBroadcastParameters& params, IClock& clock, ILog& log, TStatusView& view,
                                   IMainWindow& window, IEndRequest& end, TWriterRecovery& recovery)
    : params_(params), clock_(clock), log_(log), view_(view), window_(window), end_(end), recovery_(recovery)
{
}

TControlEndpoint::~TControlEndpoint() = default;

void TControlEndpoint::HandleControlMessage(uint64_t /*senderHandle*/, int32_t code)
{
    try {
        if (code == kControlTerminate) {
            end_.RequestEnd(EEndCause::TerminateRequest);
        } else if (code == kControlNewFile) {
            const TDateTime now = clock_.Now();
            if (now - m_dLastCut <= kOneSecond)
                return;
            m_dLastCut = now;
            recovery_.TaskForceNewFile();
        }
    } catch (...) {
        // A failed request changes nothing; the broadcast goes on.
    }
}

void TControlEndpoint::ServeControlChannel()
{
    std::shared_ptr<TControlLink> link = m_pControl.load();
    if (!link)
        return;
    for (const TControlDatagram& datagram : link->channel.ReceiveAll()) {
        if (!datagram.credentials || datagram.uid != geteuid()) {
            if (FirstFromPeer(link->refusedPeers, datagram.pid))
                log_.AddLog("Control message refused: process " + std::to_string(datagram.pid) + " of user " +
                       std::to_string(datagram.uid));
            continue;
        }
        const auto message = DecodeControlMessage(datagram.payload);
        if (!message) {
            if (FirstFromPeer(link->garbledPeers, datagram.pid))
                log_.AddLog("Control message not understood: process " + std::to_string(datagram.pid));
            continue;
        }
        if (message->kind == TControlMessage::EKind::Replace) {
            log_.AddLog("Airlume replaced by a new publisher of the same stream: process " +
                        std::to_string(datagram.pid));
            end_.RequestEnd(EEndCause::Replaced);
            return;
        }
        if (message->handle != window_.WindowHandle())
            HandleControlMessage(message->handle, message->Code());
    }
}

void TControlEndpoint::OpenControlChannel()
{
    const std::string folder = RuntimeFolderPath();
    std::string error;
    if (!PrepareRuntimeFolder(folder, error)) {
        log_.AddLog("Control channel off: " + error);
        return;
    }
    ListPublishers(folder, true);  // clears what ended publishers left behind

    TPublisherRecord record;
    record.className = kPublisherClassName;
    record.caption = PublisherCaption(params_.m_sUrlPath);
    record.process = OwnProcessIdentity();
    record.instance = params_.m_iInstance;
    record.handle = window_.WindowHandle();
    record.statusFile = PastaConfigUsuario() + "Publisher" + std::to_string(params_.m_iInstance) + ".dat";

    auto link = std::make_shared<TControlLink>();
    if (!link->channel.Open(folder, record, error)) {
        log_.AddLog("Control channel off: " + error);
        return;
    }
    link->notifier = std::make_unique<QSocketNotifier>(link->channel.Fd(), QSocketNotifier::Read);
    // The notifier is the connection's context: it goes with the link.
    QObject::connect(link->notifier.get(), &QSocketNotifier::activated, link->notifier.get(),
                     [this] { ServeControlChannel(); });
    m_pControl.store(std::move(link));
}

void TControlEndpoint::RemoveControlFiles()
{
    if (std::shared_ptr<TControlLink> link = m_pControl.load())
        link->channel.RemoveFiles();
}

int TControlEndpoint::TerminateProcessById(const TPublisherRecord& target, int waitMs)
{
    if (target.process.uid != geteuid())
        return EPERM;  // another user's process is never touched
    TProcessHandle process;
    if (!process.Open(target.process))
        return errno;
    std::string error;
    const bool asked = SendControlDatagram(target.socketPath, EncodeReplaceRequest(), error);
    if (!asked || !process.WaitGone(waitMs)) {
        if (!process.Kill()) {
            const int code = errno;
            log_.AddLog("TerminatePreviousInstance: cannot end process " + std::to_string(target.process.pid) + ": " +
                   std::strerror(code));
            return code;
        }
        log_.AddLog("TerminatePreviousInstance: process " + std::to_string(target.process.pid) +
               " did not leave when asked and was killed");
        if (!process.WaitGone(waitMs))
            return ETIMEDOUT;
    }
    RemovePublisherFiles(target);
    return 0;
}

void TControlEndpoint::TerminatePreviousInstance()
{
    const std::string caption = PublisherCaption(params_.m_sUrlPath);
    try {
        const std::string folder = RuntimeFolderPath();
        std::string error;
        // The own record is written only after the search, so the search never finds this process.
        for (int round = 0; round < 10 && CheckRuntimeFolder(folder, error); ++round) {
            for (const TPublisherRecord& record : ListPublishers(folder, false)) {
                if (record.className == kPublisherClassName && record.caption == caption &&
                    record.process.pid != getpid() && record.process.uid == geteuid()) {
                    TerminateProcessById(record, 100);
                    break;  // one publisher a round, as many rounds as there are
                }
            }
        }
    } catch (...) {
        // The start-up goes on whatever happened to the older publisher.
    }
    // The window's title is on show (title bar, task bar, any program of the
    // display); the record keeps the exact caption that publishers compare.
    view_.SetText(TLabel::Caption, PublisherCaption(MaskStreamSecrets(PrintableText(params_.m_sUrlPath))));
    OpenControlChannel();
}
