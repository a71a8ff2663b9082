// A main object with its control socket published in the test's own runtime
// folder, and the means to talk to it as another process would.
#pragma once

#include <QTimer>

#include "control/ControlWire.h"
#include "control/PublisherRecord.h"
#include "control/RuntimeFolder.h"
#include "support/RuntimeFixture.h"

class TControlTest : public TRuntimeTest {
protected:
    // A publisher of the instance, its caption set and its socket open.
    TfrmAirlume& Publish(int instance, const std::string& dest = "rtmp://127.0.0.1/live/key")
    {
        TfrmAirlume& f = Prepare(instance, dest);
        f.Endpoint().TerminatePreviousInstance();
        return f;
    }

    std::string SocketPath() const { return SocketPathFor(RuntimeFolderPath(), getpid()); }

    void Send(const std::string& datagram)
    {
        std::string error;
        ASSERT_TRUE(SendControlDatagram(SocketPath(), datagram, error)) << error;
    }

    void SendCode(int64_t parameter, uint64_t handle = 77) { Send(EncodeControlMessage(handle, parameter)); }

    // Datagrams are served in order: once a new-file request sent last has
    // opened a new file, everything sent before it has been looked at.
    void SendSentinelAndServe(int opensBefore)
    {
        clock.AdvanceSeconds(2);
        SendCode(kControlNewFile);
        ASSERT_TRUE(ServeUntil([&] { return Writer(1)->opens.load() > opensBefore && form->WaitForTasks(0); }));
    }

    int LogEntries(int instance) { return CountInLog(instance, std::string(65, '-')); }
};
