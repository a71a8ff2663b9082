// The real publisher streaming RTMPS to nginx, which ends TLS with a
// certificate of the test's own authority (one the system does not know)
// in front of the RTMP server.
#include <gtest/gtest.h>

#include "support/Nginx.h"
#include "support/Publisher.h"
#include "support/Requirement.h"
#include "support/TestAuthority.h"
#include "support/WaitFor.h"

namespace {

using namespace std::chrono_literals;

const std::string kFlvConfig = "format='flv' video::codec='libx264' audio::codec='aac'";


TEST(TlsTest, RtmpsChecksTheServersCertificateUnlessToldOtherwise)
{
    AIRLUME_REQUIRE(TlsServerInstalled(), "openssl and nginx's stream module (libnginx-mod-stream)");
    TTestAuthority authority;
    TNginxRtmp server;
    ASSERT_EQ(StartTlsServer(authority, server), "");

    struct TCase {
        const char* stream;
        std::string extra;   // after the configuration
        bool streams;        // the server gets the stream
        std::string logged;  // the log holds this
    };
    const TCase cases[] = {
        {"refused", "", false,
         "Writer: cannot connect to " + server.TlsUrl("****") +
             ": Input/output error: the server's certificate was refused: Peer certificate failed verification"},
        {"trusted", " ca_file='" + authority.CaFile() + "'", true, ""},
        {"unchecked", " tls_verify='0'", true,
         "Writer: the server's certificate of " + server.TlsUrl("****") + " is not checked (tls_verify='0')"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.stream);
        TPublisher publisher;
        ASSERT_TRUE(publisher.Start(
            {"5", server.TlsUrl(c.stream), kFlvConfig + c.extra, "test pattern", "OTHER", "240", "25p"}));
        if (c.streams) {
            EXPECT_TRUE(WaitFor([&] { return server.BytesIn(c.stream) > 0; }, 30s))
                << publisher.Log(5) << server.ErrorLog();
        }
        if (!c.logged.empty()) {
            EXPECT_TRUE(publisher.WaitLog(5, c.logged, 30s)) << publisher.Log(5);
        }
        if (!c.streams) {
            EXPECT_LE(server.BytesIn(c.stream), 0);
            EXPECT_FALSE(publisher.LogHas(5, "is back after")) << publisher.Log(5);
        }
        publisher.Signal(SIGTERM);
        EXPECT_EQ(publisher.WaitExit(15s), 0);
    }
}

} // namespace
