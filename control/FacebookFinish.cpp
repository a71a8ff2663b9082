// The end of a Facebook live video: the sibling program Studiora keeps, per
// instance, the live video's address, the Graph API's base address and an access
// token in its profile file; the end of the broadcast posts the request that
// ends the live video (or, in delete mode, only logs the video's address).
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <cstdlib>
#include <sys/stat.h>
#include <thread>

#include "app/TfrmAirlume.h"
#include "control/HttpPost.h"
#include "diagnostics/Utilitario.h"
#include "settings/IniFile.h"

namespace {

std::string ProfilePath()
{
    return PastaConfigUsuario("Studiora") + "FacebookProfile.ini";
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ProfileSection(int instance)
{
    return "ConexaoFacebook" + std::to_string(instance);
}

// The live video's part of the address: what comes before the first "?", or
// the whole value when it has none (an empty part would aim the request at the
// API's base address itself).
std::string VideoPath(const std::string& streamUrl)
{
    const auto query = streamUrl.find('?');
    return query == std::string::npos ? streamUrl : streamUrl.substr(0, query);
}

THttpPostResult PostEndRequest(const std::string& address)
{
    return PostEmptyForm(address, {"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
                                   "User-Agent: Mozilla/3.0 (compatible; Indy Library)"});
}

// On the UI thread the request runs beside it, so control messages and timers
// are still served while the server takes its time.
THttpPostResult PostEndRequestServing(const std::string& address)
{
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
        return PostEndRequest(address);
    THttpPostResult result;
    QEventLoop loop;
    std::thread worker([&] {
        result = PostEndRequest(address);
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return result;
}

} // namespace

void TfrmAirlume::ReadFacebookProfile()
{
    const std::string path = ProfilePath();
    if (!FileExists(path))
        return;
    TIniFile profile(path);
    const std::string section = ProfileSection(m_iInstance);
    m_sStreamUrlFB = profile.ReadString(section, "StreamURL" + std::to_string(m_iInstance), "");
    m_sBaseURLFB = profile.ReadString(section, "BaseURL", "");
    // Tests and staging point the request elsewhere without touching Studiora's file.
    if (const char* base = std::getenv("AIRLUME_GRAPH_API_URL"); base && *base)
        m_sBaseURLFB = base;
}

std::string TfrmAirlume::ReadFacebookToken(int instance)
{
    const std::string path = ProfilePath();
    if (!FileExists(path))
        return "";
    return TIniFile(path).ReadString(ProfileSection(instance), "AccessToken", "");
}

void TfrmAirlume::FinishFacebookVideo(bool bDelete)
{
    if (m_sTipo != "FACEBOOK")
        return;
    const std::string token = ReadFacebookToken(m_iInstance);
    const std::string videoPath = VideoPath(m_sStreamUrlFB);
    if (m_sBaseURLFB.empty() || videoPath.empty() || token.empty())
        return;
    const std::string videoAddress = m_sBaseURLFB + videoPath + "?access_token=" + token;
    const std::string endAddress = videoAddress + "&end_live_video=true";

    // The lines show which live video was ended; the token never reaches the file.
    if (bDelete) {
        try {
            AddLogTokensMasked("DELETE FB: " + videoAddress);
        } catch (...) {
        }
        return;
    }
    AddLogTokensMasked("End FB: " + endAddress);
    try {
        const THttpPostResult result = PostEndRequestServing(endAddress);
        if (!result.sent)
            AddLog("End FB failed: " + result.failure);
        else if (result.status >= 400)
            AddLog("End FB failed: HTTP " + std::to_string(result.status));
    } catch (...) {
        // The end of the broadcast goes on whatever the request did.
    }
    DelayWithMessages(500);
}
