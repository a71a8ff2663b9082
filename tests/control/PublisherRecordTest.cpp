/*
 * Checks the text record by which a publisher is found, and the listing that reads such records
 * back. The first tests format and parse records in memory; the others write records and socket
 * files into a temporary folder and call ListPublishers on it. A record is live only while its
 * process id and start time both fit a running process, so the tests mix this process with
 * children that have ended. The flag given to ListPublishers decides whether leftovers are
 * removed, and the optional vector receives the records of processes that are gone.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "control/PublisherRecord.h"
#include "control/RuntimeFolder.h"
#include "support/TempDir.h"

namespace {

TEST(PublisherRecord, CaptionSurvivesAnyCharacters)
{
    TPublisherRecord record;
    record.className = kPublisherClassName;
    // The line break followed by a class field would forge a second field if written as it is. The
    // doubled backslash puts the four characters \x41 in the caption, which must not come back as
    // the letter A.
    record.caption = PublisherCaption("rtmp://h/app/key\r\nclass=forged\\x41\x01 end");
    record.process = {1234, 1000, 987654321};
    record.instance = -3;
    // The largest unsigned 64-bit value, which a signed or floating-point conversion on the way
    // would not keep.
    record.handle = 18446744073709551615ull;
    record.statusFile = "/home/u/.config/airlume/Publisher-3.dat";
    TPublisherRecord back;
    ASSERT_TRUE(ParsePublisherRecord(FormatPublisherRecord(record), back));
    EXPECT_EQ(back.className, record.className);
    EXPECT_EQ(back.caption, record.caption);
    EXPECT_EQ(back.process.pid, 1234);
    EXPECT_EQ(back.process.uid, 1000u);
    EXPECT_EQ(back.process.startTime, 987654321u);
    EXPECT_EQ(back.instance, -3);
    EXPECT_EQ(back.handle, record.handle);
    EXPECT_EQ(back.statusFile, record.statusFile);
}

TEST(PublisherRecord, RecordsWithoutIdentityAreRefused)
{
    TPublisherRecord record;
    // Apart from the empty text, these lack the pid, the start or the class, or carry a bad pid.
    // The last, 12x, would pass as 12 if parsing stopped at the first character that is no digit.
    for (const char* text : {"", "class=TfrmAirlume\nstart=5\n", "class=TfrmAirlume\npid=12\n",
                             "pid=12\nstart=5\n", "class=TfrmAirlume\npid=-12\nstart=5\n",
                             "class=TfrmAirlume\npid=12x\nstart=5\n"})
        EXPECT_FALSE(ParsePublisherRecord(text, record)) << text;
}

// A process that has ended and been collected: its id names nobody now.
pid_t EndedProcessId()
{
    const pid_t child = fork();
    // _exit skips the exit handlers and stream buffers copied from the parent, which would
    // otherwise run or be written twice.
    if (child == 0)
        _exit(0);
    // Without this the ended child would stay as a zombie and still hold its id.
    waitpid(child, nullptr, 0);
    return child;
}

// Leaves an empty plain file. It can stand in for a socket because the listing tests look only at
// whether the path is there.
void Touch(const std::string& path)
{
    std::ofstream(path) << "";
}

class ListPublishersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(PrepareRuntimeFolder(folder, error)) << error;
    }

    // Writes the record and a socket file beside it, as a running publisher would have. The id in
    // the file names is given apart from the identity inside the record.
    void Write(pid_t namePid, const TProcessIdentity& identity)
    {
        TPublisherRecord record;
        record.className = kPublisherClassName;
        record.caption = PublisherCaption("s");
        record.process = identity;
        std::string error;
        ASSERT_TRUE(WritePublisherRecord(RecordPathFor(folder, namePid), record, error)) << error;
        Touch(SocketPathFor(folder, namePid));
    }

    bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

    TTempDir dir{"airlume-list"};
    // Built from dir, so it has to be declared after it. The folder itself does not exist until
    // SetUp.
    std::string folder = dir.File("airlume");
};

TEST_F(ListPublishersTest, LiveOnesAreListedAndWhatTheEndedLeftIsCleared)
{
    const TProcessIdentity own = OwnProcessIdentity();
    const pid_t ended = EndedProcessId();
    const pid_t socketOnly = EndedProcessId();  // its record was never written
    const pid_t garbled = EndedProcessId();     // its record cannot be read
    Write(own.pid, own);
    // The start time of 42 is arbitrary, as no process has this id any more.
    Write(ended, {ended, own.uid, 42});
    Touch(SocketPathFor(folder, socketOnly));
    std::ofstream(RecordPathFor(folder, garbled)) << "not a record";
    Touch(folder + "/notes.txt");

    auto live = ListPublishers(folder, false);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].process.pid, own.pid);
    EXPECT_EQ(live[0].recordPath, RecordPathFor(folder, own.pid));
    EXPECT_EQ(live[0].socketPath, SocketPathFor(folder, own.pid));
    EXPECT_TRUE(Exists(RecordPathFor(folder, ended))) << "listing alone removes nothing";

    // The result is the same as without clearing; only the files on disk differ.
    EXPECT_EQ(ListPublishers(folder, true).size(), 1u);
    for (const std::string& gone : {RecordPathFor(folder, ended), SocketPathFor(folder, ended),
                                    SocketPathFor(folder, socketOnly), RecordPathFor(folder, garbled)})
        EXPECT_FALSE(Exists(gone)) << gone;
    EXPECT_TRUE(Exists(RecordPathFor(folder, own.pid)));
    EXPECT_TRUE(Exists(SocketPathFor(folder, own.pid)));
    EXPECT_TRUE(Exists(folder + "/notes.txt")) << "not a publisher's file";
}

// What airlume-ctl reports as "gone": records whose process has ended, or
// whose id now names another process (a later start time).
TEST_F(ListPublishersTest, GoneOnesAreListedApartWhenAsked)
{
    const TProcessIdentity own = OwnProcessIdentity();
    const pid_t ended = EndedProcessId();
    TProcessIdentity reused = own;
    // One less than the real start is enough: the id is alive, but the record now describes
    // another process.
    reused.startTime -= 1;
    Write(own.pid, reused);
    Write(ended, {ended, own.uid, 42});
    // An unreadable record has no identity to report, so three files give only two entries in
    // gone.
    std::ofstream(RecordPathFor(folder, EndedProcessId())) << "not a record";

    std::vector<TPublisherRecord> gone;
    EXPECT_TRUE(ListPublishers(folder, false, &gone).empty());
    ASSERT_EQ(gone.size(), 2u);
    // Written second but listed first, because its start time of 42 is the lower one.
    EXPECT_EQ(gone[0].process.pid, ended) << "oldest first";
    EXPECT_EQ(gone[1].process.pid, own.pid);
    EXPECT_EQ(gone[0].recordPath, RecordPathFor(folder, ended));
    EXPECT_TRUE(Exists(RecordPathFor(folder, ended))) << "listing removes nothing";
}

TEST_F(ListPublishersTest, RecordOfAnEarlierProcessWithTheSameIdIsStale)
{
    TProcessIdentity earlier = OwnProcessIdentity();
    earlier.startTime -= 1;
    Write(earlier.pid, earlier);
    EXPECT_TRUE(ListPublishers(folder, true).empty());
    // The record goes although a process with that id, this one, is running.
    EXPECT_FALSE(Exists(RecordPathFor(folder, earlier.pid)));
}

} // namespace
