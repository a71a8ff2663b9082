#include "control/ControlFixture.h"
#include "support/Requirement.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace {

enum class EAction { Nothing, HardFinish, SoftFinish, NewFile };

struct TCodeCase {
    const char* name;
    int instance;
    int64_t parameter;
    bool ownHandle;
    EAction action;
};

void PrintTo(const TCodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ControlCodes : public TControlTest, public ::testing::WithParamInterface<TCodeCase> {};

TEST_P(ControlCodes, ActsByTheCodeTable)
{
    const TCodeCase& c = GetParam();
    TfrmAirlume& f = Publish(c.instance, c.instance == 0 ? dir.File("rec") : "rtmp://127.0.0.1/live/key");
    auto writer = Writer(1);
    const int entriesBefore = LogEntries(c.instance);
    SendCode(c.parameter, c.ownHandle ? f.WindowHandle() : 77);

    switch (c.action) {
    case EAction::Nothing:
        ASSERT_NO_FATAL_FAILURE(SendSentinelAndServe(1));
        EXPECT_EQ(exitCode.load(), -1);
        EXPECT_FALSE(f.ApplicationTerminateRequested());
        EXPECT_EQ(writer->opens.load(), 2) << "only the sentinel's new file";
        EXPECT_EQ(LogEntries(c.instance), entriesBefore + 1) << "only the sentinel's \"ForceNewFile: \" line";
        break;
    case EAction::NewFile:
        ASSERT_TRUE(ServeUntil([&] { return writer->opens.load() == 2 && f.WaitForTasks(0); }));
        EXPECT_EQ(writer->closes.load(), 1);
        EXPECT_EQ(exitCode.load(), -1);
        break;
    case EAction::HardFinish:
        ASSERT_TRUE(ServeUntil([&] { return exitCode.load() == 0; }));
        EXPECT_TRUE(LogHas(c.instance, "Airlume Terminate Signal"));
        EXPECT_TRUE(LogHas(c.instance, "Airlume Shutdown"));
        EXPECT_FALSE(f.ApplicationTerminateRequested()) << "the hard finish ends the process itself";
        break;
    case EAction::SoftFinish:
        ASSERT_TRUE(ServeUntil([&] { return f.ApplicationTerminateRequested(); }));
        EXPECT_TRUE(f.End().ShutDown());
        EXPECT_EQ(writer->closes.load(), 1);
        EXPECT_EQ(exitCode.load(), -1) << "the soft finish leaves the end to the main loop";
        EXPECT_TRUE(LogHas(c.instance, "Airlume Terminate Signal"));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ControlCodes, ::testing::Values(
    TCodeCase{"CodeZeroIsIgnored", 5, 0, false, EAction::Nothing},
    TCodeCase{"CodeThreeIsIgnored", 5, 3, false, EAction::Nothing},
    TCodeCase{"NegativeCodeIsIgnored", 5, -1, false, EAction::Nothing},
    TCodeCase{"OwnHandleIsIgnored", 5, 1, true, EAction::Nothing},
    TCodeCase{"TerminateEndsInstanceFiveHard", 5, 1, false, EAction::HardFinish},
    TCodeCase{"TerminateEndsInstanceZeroSoftly", 0, 1, false, EAction::SoftFinish},
    TCodeCase{"NewFile", 0, 2, false, EAction::NewFile},
    TCodeCase{"CodeIsTheLow32Bits", 0, (int64_t{7} << 32) + 2, false, EAction::NewFile}),
    [](const auto& info) { return std::string(info.param.name); });

struct TCutCase {
    const char* name;
    std::vector<double> gapsSeconds;   // before each request after the first
    int newFiles;
};

void PrintTo(const TCutCase& c, std::ostream* os)
{
    *os << c.name;
}

class NewFileRate : public TControlTest, public ::testing::WithParamInterface<TCutCase> {};

TEST_P(NewFileRate, AtMostOneNewFileASecond)
{
    const TCutCase& c = GetParam();
    TfrmAirlume& f = Publish(0, dir.File("rec"));
    auto writer = Writer(1);
    f.Endpoint().HandleControlMessage(77, kControlNewFile);
    for (double gap : c.gapsSeconds) {
        clock.AdvanceSeconds(gap);
        f.Endpoint().HandleControlMessage(77, kControlNewFile);
    }
    ASSERT_TRUE(ServeUntil([&] { return writer->opens.load() >= 1 + c.newFiles && f.WaitForTasks(0); }));
    EXPECT_EQ(writer->opens.load(), 1 + c.newFiles);
}

INSTANTIATE_TEST_SUITE_P(Table, NewFileRate, ::testing::Values(
    TCutCase{"FirstAfterStartUpIsAccepted", {}, 1},
    TCutCase{"HalfASecondApartMakesOne", {0.5}, 1},
    TCutCase{"OneAndAHalfSecondsApartMakesTwo", {1.5}, 2},
    TCutCase{"DroppedRequestDoesNotMoveTheSecond", {0.6, 0.6}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

int ConnectedSender(const std::string& socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class SecondTerminate : public TControlTest, public ::testing::WithParamInterface<int> {};

TEST_P(SecondTerminate, DuringTheShutdownIsIgnored)
{
    const int instance = GetParam();
    TfrmAirlume& f = Publish(instance, instance == 0 ? dir.File("rec") : "rtmp://127.0.0.1/live/key");
    // The second request arrives while the first one's finish waits. It goes
    // over a socket connected beforehand: under the test clock the kill timer
    // runs out at once and takes the socket's name away.
    const int sender = ConnectedSender(SocketPath());
    ASSERT_GE(sender, 0);
    bool secondSent = false;
    QTimer::singleShot(300, [&] {
        const std::string second = EncodeControlMessage(77, kControlTerminate);
        secondSent = send(sender, second.data(), second.size(), 0) == static_cast<ssize_t>(second.size());
    });
    SendCode(kControlTerminate);
    ASSERT_TRUE(ServeUntil([&] { return secondSent && (exitCode.load() == 0 || f.ApplicationTerminateRequested()); }));
    f.Endpoint().ServeControlChannel();  // whatever is still queued
    f.WaitForTasks(60000);
    EXPECT_EQ(CountInLog(instance, "Airlume Terminate Signal"), 1);
    // A nested hard finish would run the destroy steps and arm the kill a second time.
    EXPECT_EQ(CountInLog(instance, "Airlume Shutdown"), instance == 0 ? 0 : 1);
    EXPECT_EQ(kills.load(), instance == 0 ? 0 : 1);
    close(sender);
}

INSTANTIATE_TEST_SUITE_P(Instances, SecondTerminate, ::testing::Values(0, 5));

// Sends the datagrams from a child process, as the given user when uid >= 0.
// Between fork and _exit the child makes system calls only.
pid_t SendFromChild(const std::string& socketPath, const std::string& datagram, int times, int uid)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const pid_t child = fork();
    if (child != 0)
        return child;
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    // Connected first: the folder is closed to the other user, the socket is not.
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        _exit(10);
    if (uid >= 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
        _exit(11);
    for (int i = 0; i < times; ++i)
        if (send(fd, datagram.data(), datagram.size(), 0) != static_cast<ssize_t>(datagram.size()))
            _exit(12);
    _exit(0);
}

struct TPeerCase {
    const char* name;
    int uid;                   // -1: the test's own user
    std::string datagram;
    std::string logLine;       // logged once per sending process
};

void PrintTo(const TPeerCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedPeers : public TControlTest, public ::testing::WithParamInterface<TPeerCase> {};

TEST_P(RefusedPeers, AreNamedOnceAndNeverObeyed)
{
    const TPeerCase& c = GetParam();
    AIRLUME_REQUIRE(c.uid < 0 || geteuid() == 0, "root (to drop to another user)");
    TfrmAirlume& f = Publish(5);
    const pid_t child = SendFromChild(SocketPath(), c.datagram, 3, c.uid);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

    ASSERT_NO_FATAL_FAILURE(SendSentinelAndServe(1));
    EXPECT_EQ(exitCode.load(), -1);
    EXPECT_FALSE(LogHas(5, "Airlume Terminate Signal"));
    EXPECT_EQ(CountInLog(5, c.logLine), 1);
    EXPECT_TRUE(LogHas(5, c.logLine + std::to_string(child)));
    (void)f;
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedPeers, ::testing::Values(
    TPeerCase{"OtherUser", 65534, "Airlume Message 1 1", "Control message refused: process "},
    TPeerCase{"NotTheProtocol", -1, "Airlume Messages 1 1", "Control message not understood: process "},
    TPeerCase{"HandleNotANumber", -1, "Airlume Message x 1", "Control message not understood: process "},
    TPeerCase{"TooLong", -1, "Airlume Message 1 1" + std::string(300, ' '),
              "Control message not understood: process "}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
