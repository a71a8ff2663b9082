// The removal of older publishers of the same stream, against stand-in
// processes that never answer: only a kill through a process handle ends them.
#include "control/ControlFixture.h"

#include <sys/stat.h>

#include <memory>

#include "control/ProcessIdentity.h"
#include "diagnostics/SecretMask.h"
#include "support/ChildProcess.h"
#include "support/Requirement.h"

namespace {

using namespace std::chrono_literals;

// The caption built from this address decides which publishers count as the same stream. Its last
// part is what the window title masks.
constexpr const char* kStream = "rtmp://127.0.0.1/live/same";

class TerminatePrevious : public TControlTest {
protected:
    // A process that sleeps, as the given user, with a record in the runtime
    // folder claiming the caption (and the record's user, when given).
    TChildProcess& StartStandIn(const std::string& caption, int runAsUid = -1, int recordUid = -1)
    {
        auto child = std::make_unique<TChildProcess>();
        std::vector<std::string> argv{"sleep", "120"};
        // setpriv changes the user and then becomes sleep within the same process, so the child's
        // id stays valid for the record.
        if (runAsUid >= 0)
            argv = {"setpriv", "--reuid=" + std::to_string(runAsUid), "--regid=" + std::to_string(runAsUid),
                    "--clear-groups", "sleep", "120"};
        EXPECT_TRUE(child->Start(argv)) << child->Error();
        TProcessIdentity identity;
        const uid_t expectedUid = runAsUid >= 0 ? static_cast<uid_t>(runAsUid) : getuid();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Right after the start the child may still run as the caller, until setpriv has switched.
        // Waiting for the expected user, for at most ten seconds, keeps the wrong one out of the
        // record.
        while (!(ReadProcessIdentity(child->Pid(), identity) && identity.uid == expectedUid) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(identity.uid, expectedUid);

        TPublisherRecord record;
        record.className = kPublisherClassName;
        record.caption = caption;
        record.process = identity;
        // Changes only what the record claims; the process keeps its real user.
        if (recordUid >= 0)
            record.process.uid = static_cast<uid_t>(recordUid);
        std::string folder = RuntimeFolderPath(), error;
        EXPECT_TRUE(PrepareRuntimeFolder(folder, error)) << error;
        EXPECT_TRUE(WritePublisherRecord(RecordPathFor(folder, identity.pid), record, error)) << error;
        // Held by pointer, so references returned earlier stay valid when the vector grows.
        standIns.push_back(std::move(child));
        return *standIns.back();
    }

    void TerminatePreviousInstance()
    {
        TfrmAirlume& f = Prepare(5, kStream);
        f.Endpoint().TerminatePreviousInstance();
    }

    std::vector<std::unique_ptr<TChildProcess>> standIns;
};

struct TStandInCase {
    const char* name;
    std::string caption;
    int runAsUid;
    int recordUid;
    bool removed;
};

void PrintTo(const TStandInCase& c, std::ostream* os)
{
    *os << c.name;
}

class TerminatePreviousCases : public TerminatePrevious, public ::testing::WithParamInterface<TStandInCase> {};

TEST_P(TerminatePreviousCases, RemovesOnlyThisUsersPublisherOfTheSameStream)
{
    const TStandInCase& c = GetParam();
    AIRLUME_REQUIRE(c.runAsUid < 0 || geteuid() == 0, "root (to start a process of another user)");
    TChildProcess& standIn = StartStandIn(c.caption, c.runAsUid, c.recordUid);
    TerminatePreviousInstance();
    if (c.removed) {
        EXPECT_FALSE(standIn.Running());
        // A child ended by a signal is reported as 128 plus the signal number, here 128 + 9 = 137.
        EXPECT_EQ(standIn.Stop(), 128 + SIGKILL) << "it never answered, so it was killed";
        EXPECT_EQ(access(RecordPathFor(RuntimeFolderPath(), standIn.Pid()).c_str(), F_OK), -1)
            << "its record went with it";
        EXPECT_TRUE(LogHas(5, "did not leave when asked and was killed"));
    } else {
        EXPECT_TRUE(standIn.Running());
    }
}

// The other stream is ours plus a 2, so comparing only the beginning would wrongly match it. In
// the last row the record claims user 0, which is this user since the row needs root, yet the
// process belongs to 65534: the real owner decides.
INSTANTIATE_TEST_SUITE_P(Table, TerminatePreviousCases, ::testing::Values(
    TStandInCase{"SameStream", PublisherCaption(kStream), -1, -1, true},
    TStandInCase{"OtherStream", PublisherCaption(std::string(kStream) + "2"), -1, -1, false},
    TStandInCase{"CaptionIsComparedExactly", PublisherCaption(kStream) + " ", -1, -1, false},
    TStandInCase{"OtherUser", PublisherCaption(kStream), 65534, 65534, false},
    TStandInCase{"OtherUserWhoseRecordClaimsOurs", PublisherCaption(kStream), 65534, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminatePrevious, ReusedProcessIdIsNeverHit)
{
    TChildProcess& standIn = StartStandIn(PublisherCaption(kStream));
    // The record names this process id but an earlier start: a process that has gone.
    TPublisherRecord record;
    std::string error, folder = RuntimeFolderPath();
    record.className = kPublisherClassName;
    record.caption = PublisherCaption(kStream);
    ASSERT_TRUE(ReadProcessIdentity(standIn.Pid(), record.process));
    record.process.startTime -= 1;
    // Replaces the record that StartStandIn wrote, as both use the path made from this process id.
    ASSERT_TRUE(WritePublisherRecord(RecordPathFor(folder, standIn.Pid()), record, error)) << error;
    TerminatePreviousInstance();
    EXPECT_TRUE(standIn.Running());
}

TEST_F(TerminatePrevious, AtMostTenPublishersACall)
{
    // One more than the limit of ten, so 11 - 10 = 1 stays running.
    for (int i = 0; i < 11; ++i)
        StartStandIn(PublisherCaption(kStream));
    TerminatePreviousInstance();
    int running = 0;
    for (auto& standIn : standIns)
        running += standIn->Running() ? 1 : 0;
    EXPECT_EQ(running, 1);
}

TEST_F(TerminatePrevious, CaptionAndRecordComeAfterTheSearch)
{
    TerminatePreviousInstance();
    EXPECT_EQ(form->View().Text(TLabel::Caption), "AmbreloTech Airlume - Stream: rtmp://127.0.0.1/live/****")
        << "the window's title shows no stream key";
    auto publishers = ListPublishers(RuntimeFolderPath(), false);
    // The only record is this process's own, with the full caption that a later publisher of the
    // same stream will compare, while the title above is masked.
    ASSERT_EQ(publishers.size(), 1u);
    EXPECT_EQ(publishers[0].process.pid, getpid());
    EXPECT_EQ(publishers[0].caption, PublisherCaption(kStream));
    EXPECT_EQ(publishers[0].instance, 5);
    EXPECT_EQ(publishers[0].statusFile, ConfigFolder() + "Publisher5.dat");
    // Ending takes away both the record and the socket, so the next search finds nothing of this
    // process.
    form->End().TerminateSelf();
    EXPECT_TRUE(ListPublishers(RuntimeFolderPath(), false).empty()) << "the process takes its record away";
    EXPECT_EQ(access(SocketPath().c_str(), F_OK), -1);
}

TEST_F(TerminatePrevious, FolderOthersMayWriteTurnsControlOffAndTheBroadcastGoesOn)
{
    const std::string folder = RuntimeFolderPath();
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // Set apart from mkdir, whose mode the umask would cut, leaving the folder closed to others.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    TerminatePreviousInstance();
    EXPECT_EQ(form->View().Text(TLabel::Caption), PublisherCaption(MaskStreamSecrets(kStream)));
    // The refusal is logged once, and no socket is made. The exit code and the terminate flag
    // below show that the publisher itself carries on.
    EXPECT_EQ(CountInLog(5, "Control channel off: "), 1);
    EXPECT_EQ(access(SocketPath().c_str(), F_OK), -1);
    EXPECT_EQ(exitCode.load(), -1);
    EXPECT_FALSE(form->ApplicationTerminateRequested());
}

} // namespace
