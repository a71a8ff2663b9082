// FFmpeg's own messages as they reach standard error: masked, one line each,
// each distinct line once a minute; and heard in full by the call that made them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/log.h>
}

#include "media/ffmpeg/common/FFmpegLog.h"
#include "support/Nginx.h"
#include "support/TempDir.h"

namespace {

// Standard error goes to a file while the object lives.
class TStandardErrorCapture {
public:
    // Works on the descriptor, not on the stdio stream: descriptor 2 is duplicated into saved_ and
    // then made to point at the file. Whatever writes to standard error is caught, whether it goes
    // through stdio or straight to the descriptor.
    TStandardErrorCapture()
    {
        // Text still buffered belongs to the old destination, so it has to leave before the
        // descriptor is swapped.
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int file = open(dir_.File("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(file, STDERR_FILENO);
        close(file);
    }
    ~TStandardErrorCapture() { Restore(); }

    // What was written, once standard error is back.
    std::string Text()
    {
        // Restoring first flushes what stdio still holds into the file, so the read below sees
        // everything. It also ends the capture: later output goes to the real standard error.
        Restore();
        std::ifstream in(dir_.File("stderr.txt"), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    void Restore()
    {
        // A negative saved_ means standard error is already back. That lets Text() and then the
        // destructor both call this without closing a descriptor twice.
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }

    // Outlives the destructor's body, so standard error has left the file by the time the
    // directory object is destroyed.
    TTempDir dir_;
    int saved_ = -1;
};

int CountOf(const std::string& text, const std::string& part)
{
    int n = 0;
    // The search moves on by one character, not by the length of the part, so overlapping finds
    // count too: "aa" is in "aaa" twice.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class FFmpegLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The level is global to the process, so it is set again before each test. The first test
        // relies on it to see a warning dropped.
        av_log_set_level(AV_LOG_ERROR);
        InstallFFmpegLog();
    }
};

TEST_F(FFmpegLogTest, MessagesReachStandardErrorMaskedAndAsOneLineEach)
{
    // Each case pairs a raw message with its whole expected line. Between them they cover a query
    // string, the last part of an rtmp path, a quoted option value, and line breaks inside a
    // message, which become spaces.
    struct TCase {
        std::string message;  // as FFmpeg formats it
        std::string line;     // as standard error shows it
    };
    const TCase cases[] = {
        {"Connection to srt://127.0.0.1:9000?passphrase=SECRETPASS1&mode=caller failed: Input/output error\n",
         "Connection to srt://127.0.0.1:9000?**** failed: Input/output error\n"},
        {"Cannot open rtmp://127.0.0.1/live/SECRETKEY1\n", "Cannot open rtmp://127.0.0.1/live/****\n"},
        {"option rtmp_playpath='SECRETKEY2' not used\n", "option rtmp_playpath='****' not used\n"},
        {"one\rmessage\nover lines\n", "one message over lines\n"},
    };
    TStandardErrorCapture captured;
    for (const TCase& c : cases)
        av_log(nullptr, AV_LOG_ERROR, "%s", c.message.c_str());
    av_log(nullptr, AV_LOG_WARNING, "below the engine's level\n");
    const std::string text = captured.Text();
    for (const TCase& c : cases)
        EXPECT_NE(text.find(c.line), std::string::npos) << c.line << "\nin:\n" << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("below the engine's level"), std::string::npos) << text;
}

TEST_F(FFmpegLogTest, AMessageWrittenInPiecesIsOneLine)
{
    // The key arrives in a piece of its own, with nothing in it that looks like an address. It can
    // be masked only once the pieces are joined, so the line has to be held back until its newline
    // comes. Comparing the whole text also shows that no piece was written early.
    TStandardErrorCapture captured;
    av_log(nullptr, AV_LOG_ERROR, "pieces: rtmp://h/app/");
    av_log(nullptr, AV_LOG_ERROR, "SECRETKEY3");
    av_log(nullptr, AV_LOG_ERROR, " refused\n");
    EXPECT_EQ(captured.Text(), "pieces: rtmp://h/app/**** refused\n");
}

// A destination that keeps failing: FFmpeg says so on every attempt, standard
// error once a minute; the call itself hears every time.
TEST_F(FFmpegLogTest, ARepeatedFailureIsOnStandardErrorOnceAMinuteWithoutItsContextsAddress)
{
    const std::string url = "tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "?token=SECRETTOKEN4";
    TStandardErrorCapture captured;
    int heard = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A new listener for each attempt, alive while the open runs, so what it returns belongs
        // to that attempt alone.
        TFFmpegErrors errors;
        AVIOContext* io = nullptr;
        EXPECT_LT(avio_open2(&io, url.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr), 0);
        for (const std::string& message : errors.Of("tcp")) {
            EXPECT_EQ(message.find("SECRETTOKEN4"), std::string::npos) << message;
            // Adds 1 for a matching message and 0 for another, so the total of 5 below stands for
            // one report per attempt.
            heard += message.find("Connection to tcp://127.0.0.1:") != std::string::npos;
        }
    }
    EXPECT_EQ(heard, 5);
    const std::string text = captured.Text();
    // FFmpeg normally puts the context's address in the prefix, as in "[tcp @ 0x...]". Such an
    // address can change from one attempt to the next and would make equal failures look like
    // distinct lines, so the prefix must be the bare name for the count to stay at 1.
    EXPECT_EQ(CountOf(text, "[tcp] Connection to tcp://127.0.0.1:"), 1) << text;
    EXPECT_EQ(text.find("SECRETTOKEN4"), std::string::npos) << text;
    EXPECT_EQ(text.find(" @ 0x"), std::string::npos) << text;
}

} // namespace
