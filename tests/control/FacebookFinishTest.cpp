// The live-video end request against local HTTP and HTTPS servers.
#include "support/FormFixture.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "support/GraphServer.h"

namespace {

using namespace std::chrono_literals;
using TProfile = std::function<std::string(const std::string& base)>;

constexpr const char* kToken = "EAAtoken12SECRET";

// Two instances' sections; the one of instance 12 with the given StreamURL12.
std::string Profile12(const std::string& base, const std::string& streamUrl)
{
    return "[ConexaoFacebook1]\r\nStreamURL1=v3.0/111/wrong\r\nBaseURL=" + base + "\r\nAccessToken=wrong\r\n"
           "[ConexaoFacebook12]\r\nStreamURL12=" + streamUrl + "\r\nBaseURL=" + base + "\r\nAccessToken=" +
           kToken + "\r\n";
}

class FacebookFinish : public TFormTest {
protected:
    static void SetUpTestSuite()
    {
        server = std::make_unique<TGraphServer>();
        ASSERT_TRUE(server->Start(TGraphServer::EMode::Http)) << server->LastError();
    }
    static void TearDownTestSuite() { server.reset(); }

    void WriteProfile(const std::string& text)
    {
        std::filesystem::create_directories(dir.File("Studiora"));
        std::ofstream(dir.File("Studiora/FacebookProfile.ini"), std::ios::binary) << text;
    }

    // A publisher of the instance and type, its profile read as at start-up.
    TfrmAirlume& Broadcast(int instance, const std::string& type)
    {
        TfrmAirlume& f = MakeForm({std::to_string(instance), "rtmp://127.0.0.1/live/key", "format='flv'",
                                   "test pattern", type});
        f.Params().m_iInstance = instance;
        f.Params().m_sTipo = type;
        f.Facebook().ReadFacebookProfile();
        return f;
    }

    // The time the finish took.
    std::chrono::milliseconds Finish(TfrmAirlume& f, bool deleteMode)
    {
        const auto start = std::chrono::steady_clock::now();
        f.Facebook().FinishFacebookVideo(deleteMode);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }

    static inline std::unique_ptr<TGraphServer> server;
};

struct TProfileCase {
    const char* name;
    std::string type;
    bool deleteMode;
    TProfile profile;          // null: no profile file
    std::string requestPath;   // the end request's path and query; empty: none is sent
    std::string logPrefix;     // the line logged: this, the base address, then logAddress; empty: none
    std::string logAddress;
};

void PrintTo(const TProfileCase& c, std::ostream* os)
{
    *os << c.name;
}

class FacebookProfileCases : public FacebookFinish, public ::testing::WithParamInterface<TProfileCase> {};

TEST_P(FacebookProfileCases, SendsAndLogsByTheProfile)
{
    const TProfileCase& c = GetParam();
    const std::string base = server->BaseUrl();
    if (c.profile)
        WriteProfile(c.profile(base));
    const size_t before = server->Requests().size();
    TfrmAirlume& f = Broadcast(12, c.type);
    Finish(f, c.deleteMode);

    const auto requests = server->Requests();
    if (c.requestPath.empty()) {
        EXPECT_EQ(requests.size(), before);
    } else {
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_NE(requests.back().find("\"path\": \"/" + c.requestPath + "\""), std::string::npos) << requests.back();
    }
    const std::string log = Log(12);
    if (c.logPrefix.empty()) {
        EXPECT_EQ(log.find(" FB: "), std::string::npos) << log;
    } else {
        EXPECT_NE(log.find(c.logPrefix + base + c.logAddress + "\r\n"), std::string::npos) << log;
    }
    EXPECT_EQ(log.find(kToken), std::string::npos) << "the token never reaches the log";
}

const std::string kEnd = "?access_token=EAAtoken12SECRET&end_live_video=true";
// The log names the live video; only the token is masked.
const std::string kEndMasked = "?access_token=****&end_live_video=true";

INSTANTIATE_TEST_SUITE_P(Table, FacebookProfileCases, ::testing::Values(
    TProfileCase{"Instance12ReadsItsOwnSectionAndKey", "FACEBOOK", false,
                 [](const std::string& b) { return Profile12(b, "v3.0/9876/live_videos?x=1"); },
                 "v3.0/9876/live_videos" + kEnd, "End FB: ", "v3.0/9876/live_videos" + kEndMasked},
    TProfileCase{"StreamUrlWithoutQueryIsUsedWhole", "FACEBOOK", false,
                 [](const std::string& b) { return Profile12(b, "v3.0/555"); },
                 "v3.0/555" + kEnd, "End FB: ", "v3.0/555" + kEndMasked},
    TProfileCase{"StreamUrlThatIsOnlyAQuerySendsNothing", "FACEBOOK", false,
                 [](const std::string& b) { return Profile12(b, "?id=555"); }, "", "", ""},
    TProfileCase{"DeleteModeOnlyLogs", "FACEBOOK", true,
                 [](const std::string& b) { return Profile12(b, "v3.0/9876?x=1"); },
                 "", "DELETE FB: ", "v3.0/9876?access_token=****"},
    TProfileCase{"LowerCaseTypeIsNoFacebookBroadcast", "facebook", false,
                 [](const std::string& b) { return Profile12(b, "v3.0/9876"); }, "", "", ""},
    TProfileCase{"MissingFile", "FACEBOOK", false, nullptr, "", "", ""},
    TProfileCase{"MissingToken", "FACEBOOK", false,
                 [](const std::string& b) { return "[ConexaoFacebook12]\r\nStreamURL12=v3.0/1\r\nBaseURL=" + b + "\r\n"; },
                 "", "", ""},
    TProfileCase{"KeyWithoutTheInstanceNumber", "FACEBOOK", false,
                 [](const std::string& b) {
                     return "[ConexaoFacebook12]\r\nStreamURL=v3.0/1\r\nBaseURL=" + b + "\r\nAccessToken=t\r\n";
                 },
                 "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FacebookFinish, EndRequestIsAnEmptyFormWithTheClientsHeaders)
{
    WriteProfile(Profile12(server->BaseUrl(), "v3.0/9876"));
    const size_t before = server->Requests().size();
    TfrmAirlume& f = Broadcast(12, "FACEBOOK");
    const uint32_t ticksBefore = clock.TickMs();
    Finish(f, false);
    EXPECT_GE(clock.TickMs() - ticksBefore, 500u) << "the finish waits half a second after the request";
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), before + 1);
    const std::string& r = requests.back();
    for (const std::string& field :
         {std::string("\"method\": \"POST\""), std::string("\"body\": \"\""), std::string("\"content-length\": \"0\""),
          std::string("\"content-type\": \"application/x-www-form-urlencoded\""),
          std::string("\"accept\": \"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\""),
          std::string("\"user-agent\": \"Mozilla/3.0 (compatible; Indy Library)\"")})
        EXPECT_NE(r.find(field), std::string::npos) << field << " in " << r;
    EXPECT_FALSE(LogHas(12, "End FB failed"));
}

TEST_F(FacebookFinish, BaseAddressFromTheEnvironmentWins)
{
    WriteProfile(Profile12("https://graph.invalid/", "v3.0/9876"));
    setenv("AIRLUME_GRAPH_API_URL", server->BaseUrl().c_str(), 1);
    const size_t before = server->Requests().size();
    TfrmAirlume& f = Broadcast(12, "FACEBOOK");
    Finish(f, false);
    unsetenv("AIRLUME_GRAPH_API_URL");
    EXPECT_EQ(server->Requests().size(), before + 1);
}

struct TTlsCase {
    const char* name;
    bool trustTheTestCertificate;
    bool arrives;
};

void PrintTo(const TTlsCase& c, std::ostream* os)
{
    *os << c.name;
}

class FacebookFinishTls : public FacebookFinish, public ::testing::WithParamInterface<TTlsCase> {};

TEST_P(FacebookFinishTls, HttpsIsVerified)
{
    const TTlsCase& c = GetParam();
    TGraphServer https;
    ASSERT_TRUE(https.Start(TGraphServer::EMode::Https)) << https.LastError();
    if (c.trustTheTestCertificate)
        setenv("AIRLUME_CA_FILE", https.CaFile().c_str(), 1);
    WriteProfile(Profile12(https.BaseUrl(), "v3.0/9876"));
    TfrmAirlume& f = Broadcast(12, "FACEBOOK");
    Finish(f, false);
    unsetenv("AIRLUME_CA_FILE");
    const auto requests = https.Requests();
    ASSERT_EQ(requests.size(), c.arrives ? 1u : 0u);
    if (c.arrives) {
        EXPECT_NE(requests[0].find("\"path\": \"/v3.0/9876" + kEnd + "\""), std::string::npos) << requests[0];
    }
    EXPECT_EQ(LogHas(12, "End FB failed: "), !c.arrives);
    EXPECT_FALSE(LogHas(12, kToken));
}

INSTANTIATE_TEST_SUITE_P(Table, FacebookFinishTls, ::testing::Values(
    TTlsCase{"TrustedCertificate", true, true},
    TTlsCase{"SelfSignedCertificateIsRefused", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FacebookFinish, ServerThatNeverAnswersHoldsTheEndAtMostFiveAndAHalfSeconds)
{
    TGraphServer silent;
    ASSERT_TRUE(silent.Start(TGraphServer::EMode::Silent)) << silent.LastError();
    WriteProfile(Profile12(silent.BaseUrl(), "v3.0/9876"));
    TfrmAirlume& f = Broadcast(12, "FACEBOOK");
    // A finish without a time-out of its own would wait as long as the server
    // keeps the connection: the test ends the server after 10 s, so such a
    // finish fails here within seconds instead of hanging the test.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, 10s, [&] { return done; }))
            silent.Stop();
    });
    const auto took = Finish(f, false);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_one();
    watchdog.join();
    RecordProperty("finish_ms", static_cast<int>(took.count()));
    // The bound is the request's 5 s time-out plus the half second after it;
    // the second more is room for a loaded machine, not part of the promise.
    EXPECT_LT(took, 6500ms);
    EXPECT_GE(took, 5000ms);
    EXPECT_TRUE(LogHas(12, "End FB failed: "));
    EXPECT_FALSE(LogHas(12, kToken));
}

} // namespace
