#include "control/FacebookFinish.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <cstdlib>
#include <sys/stat.h>
#include <thread>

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

TFacebookFinish::TFacebookFinish(const TBroadcastParameters& params, ILog& log, IUiThread& ui)
    : params_(params), log_(log), ui_(ui)
{
}

void TFacebookFinish::ReadFacebookProfile()
{
    const std::string path = ProfilePath();
    if (!FileExists(path))
        return;
    TIniFile profile(path);
    const std::string section = ProfileSection(params_.m_iInstance);
    m_sStreamUrlFB = profile.ReadString(section, "StreamURL" + std::to_string(params_.m_iInstance), "");
    m_sBaseURLFB = profile.ReadString(section, "BaseURL", "");
    // Tests and staging point the request elsewhere without touching Studiora's file.
    if (const char* base = std::getenv("AIRLUME_GRAPH_API_URL"); base && *base)
        m_sBaseURLFB = base;
}

std::string TFacebookFinish::ReadFacebookToken(int instance)
{
    const std::string path = ProfilePath();
    if (!FileExists(path))
        return "";
    return TIniFile(path).ReadString(ProfileSection(instance), "AccessToken", "");
}

void TFacebookFinish::FinishFacebookVideo(bool bDelete)
{
    if (params_.m_sTipo != "FACEBOOK")
        return;
    const std::string token = ReadFacebookToken(params_.m_iInstance);
    const std::string videoPath = VideoPath(m_sStreamUrlFB);
    if (m_sBaseURLFB.empty() || videoPath.empty() || token.empty())
        return;
    const std::string videoAddress = m_sBaseURLFB + videoPath + "?access_token=" + token;
    const std::string endAddress = videoAddress + "&end_live_video=true";

    // The lines show which live video was ended; the token never reaches the file.
    if (bDelete) {
        try {
            log_.AddLogTokensMasked("DELETE FB: " + videoAddress);
        } catch (...) {
        }
        return;
    }
    log_.AddLogTokensMasked("End FB: " + endAddress);
    try {
        const THttpPostResult result = PostEndRequestServing(endAddress);
        if (!result.sent)
            log_.AddLog("End FB failed: " + result.failure);
        else if (result.status >= 400)
            log_.AddLog("End FB failed: HTTP " + std::to_string(result.status));
    } catch (...) {
        // The end of the broadcast goes on whatever the request did.
    }
    ui_.DelayWithMessages(500);
}
