// Real publishers whose destinations carry secrets and keep failing, read as a
// person or another program reads them: standard output and error, the log,
// the status and health files, airlume-ctl list and metrics.
#include <gtest/gtest.h>

#include "diagnostics/HealthFile.h"
#include "support/Nginx.h"
#include "support/Publisher.h"
#include "support/Requirement.h"
#include "support/TestAuthority.h"

namespace {

using namespace std::chrono_literals;

const std::string kConfig = "video::codec='libx264' audio::codec='aac'";

int CountIn(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Waits until the publisher has written its health file.
bool WaitHealthFile(const TPublisher& publisher, int instance, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (publisher.ReadFile(HealthFileName(instance)).empty()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

struct TSecretDestination {
    int instance;
    std::string destination;
    std::string extras;                 // parameter 9
    std::vector<std::string> secrets;
    std::string shown;                  // how the log, the files and airlume-ctl name the destination
    std::string failing = shown;        // how the log names what cannot be reached
};

TEST(SecretsTest, NoSecretInAnythingAPublisherShows)
{
    AIRLUME_REQUIRE(TlsServerInstalled(), "openssl and nginx's stream module (libnginx-mod-stream)");
    TTestAuthority authority;
    TNginxRtmp server;
    ASSERT_EQ(StartTlsServer(authority, server), "");

    const std::string srt = "srt://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    const std::string closed = "rtmp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/live/";
    const TSecretDestination destinations[] = {
        // Nothing listens: the caller fails after its connect time-out, again and again.
        {5, srt + "?mode=caller&passphrase=SRTPASSPHRASE9", "", {"SRTPASSPHRASE9"}, srt + "?****"},
        // The server's certificate is refused on every attempt.
        {6, server.TlsUrl("RTMPSKEY9"), "rtmp_conn='S:CONNSECRET9'", {"RTMPSKEY9", "CONNSECRET9"},
         server.TlsUrl("****")},
        // Several destinations, each with its own key, each failing on its own.
        {7, closed + "TEEKEYONE9|[f=flv]" + closed + "TEEKEYTWO9", "", {"TEEKEYONE9", "TEEKEYTWO9"},
         closed + "****|[f=flv]" + closed + "****", closed + "****: "},
    };

    TTempDir run{"airlume-run"};
    std::vector<std::unique_ptr<TPublisher>> publishers;
    const std::string end = EndTimeIn(14);
    for (const TSecretDestination& d : destinations) {
        publishers.push_back(std::make_unique<TPublisher>(run.Path()));
        ASSERT_TRUE(publishers.back()->Start({std::to_string(d.instance), d.destination, kConfig, "test pattern",
                                              "OTHER", "240", "25p", "", d.extras, end}));
    }
    for (size_t i = 0; i < publishers.size(); ++i)
        ASSERT_TRUE(WaitHealthFile(*publishers[i], destinations[i].instance, 30s))
            << publishers[i]->Log(destinations[i].instance);
    const TProcessResult list = RunAirlumeCtl(run.Path(), {"list"});
    const TProcessResult json = RunAirlumeCtl(run.Path(), {"list", "--json"});
    const TProcessResult metrics = RunAirlumeCtl(run.Path(), {"metrics"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(metrics.exitCode, 0) << metrics.err;
    for (size_t i = 0; i < publishers.size(); ++i) {
        const TSecretDestination& d = destinations[i];
        EXPECT_TRUE(publishers[i]->WaitLog(d.instance, "Writer: cannot connect to " + d.failing, 30s))
            << publishers[i]->Log(d.instance);
    }
    const auto firstFailures = std::chrono::steady_clock::now();

    std::vector<std::pair<std::string, std::string>> shown{
        {"airlume-ctl list", list.out + list.err},
        {"airlume-ctl list --json", json.out + json.err},
        {"airlume-ctl metrics", metrics.out + metrics.err},
    };
    for (size_t i = 0; i < publishers.size(); ++i) {
        const TSecretDestination& d = destinations[i];
        TPublisher& p = *publishers[i];
        EXPECT_EQ(p.WaitExit(40s), 0) << p.Log(d.instance);
        const std::string n = std::to_string(d.instance);
        shown.emplace_back("stdout and stderr of " + n, p.Output());
        shown.emplace_back("log of " + n, p.Log(d.instance));
        shown.emplace_back("status file of " + n, p.Status(d.instance));
        shown.emplace_back("health file of " + n, p.ReadFile(HealthFileName(d.instance)));
        // What is shown names the destination, masked, so the scan below looks where a secret would be.
        EXPECT_NE(p.ReadFile(HealthFileName(d.instance)).find(d.shown), std::string::npos) << d.shown;
        EXPECT_NE(list.out.find(d.shown), std::string::npos) << d.shown << "\n" << list.out;
        EXPECT_NE(metrics.out.find("destination=\"" + d.shown + "\""), std::string::npos) << d.shown;
    }
    const auto ended = std::chrono::steady_clock::now();

    for (const auto& [where, text] : shown)
        for (const TSecretDestination& d : destinations)
            for (const std::string& secret : d.secrets)
                EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in the " << where << ":\n" << text;

    // FFmpeg's own messages are on standard error, masked, each once a
    // minute although every attempt (about one a second) brings them again.
    ASSERT_GE(ended - firstFailures, 4s) << "too short a run to see attempts repeat";
    const std::string srtErr = publishers[0]->Output();
    EXPECT_EQ(CountIn(srtErr, "[srt] Connection to " + srt + "?**** failed: Input/output error"), 1) << srtErr;
    const std::string tlsErr = publishers[1]->Output();
    EXPECT_EQ(CountIn(tlsErr, "[tls] Peer certificate failed verification"), 1) << tlsErr;
}

} // namespace
