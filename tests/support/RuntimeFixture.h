// A main object with its media objects made and no thread running: tests turn
// the program and status cycles by hand.
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <thread>

#include "support/FormFixture.h"

// Lets a test run the program cycles itself, on its own thread. Prepare comes first: it makes the
// form, fills in its parameters and media objects and opens the first writer, which Cycles and
// Current then reach through `form`.
class TRuntimeTest : public TFormTest {
protected:
    TfrmAirlume& Prepare(int instance, const std::string& dest = "rtmp://127.0.0.1/live/key")
    {
        TfrmAirlume& f = MakeForm({std::to_string(instance), dest, "format='flv'", "test pattern", "OTHER", "720", "30p"});
        f.Params().m_iInstance = instance;
        f.RegisterSettings();
        // Written after RegisterSettings, so that the test's own values are the last ones set.
        f.Params().m_sUrlPath = dest;
        f.Params().m_sConfig = "format='flv'";
        f.Params().m_sSink = "test pattern";
        // The same name as m_sSink above; keep the two in step.
        engine->sinks = {"test pattern"};
        f.Broadcast().CreateWriterProgram(1);
        f.Media().m_pPreviewProgram = CreateMediaObject<IMPreview>(CLSID_MFPreview);
        f.Media().m_oFrameFactory = CreateMediaObject<IMFFactory>(CLSID_MFFactory);
        f.Media().m_pLivePreviewP = CreateMediaObject<IMFDevice>(CLSID_MFLive);
        // Both marks start at the fixture's clock, so time measured from them begins at zero here.
        f.Recovery().Ladder().SetStartedApp(clock.Now());
        f.Recovery().Ladder().SetLastFullRestart(clock.Now());
        f.Broadcast().OpenWriterProgram(true);
        return f;
    }

    // Serves the UI thread until the condition holds or the time is up.
    template <class Cond>
    bool ServeUntil(Cond cond, int ms = 10000)
    {
        // Real time, not the fixture's `clock`: a test that holds that clock still does not hang
        // here.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!cond() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Asked once more, so a condition met by the last round of events still counts after the
        // deadline.
        return cond();
    }

    void Cycles(int n)
    {
        for (int i = 0; i < n; ++i)
            form->Pump().ThreadProgramExecute(form->Pump().ThreadProgram);
    }

    std::shared_ptr<TTestWriter> Writer(int serial)
    {
        // Serials count from 1: with two writers, 2 gives all[1], while 0 and 3 give null.
        auto all = engine->Writers();
        return serial >= 1 && serial <= static_cast<int>(all.size()) ? all[serial - 1] : nullptr;
    }

    // The test writer in the main object's current slot.
    std::shared_ptr<TTestWriter> Current() { return std::static_pointer_cast<TTestWriter>(form->Broadcast().CurrentWriter()); }

    std::string StatusFile(int instance)
    {
        // A file that is not there reads as the empty text.
        std::ifstream in(ConfigFolder() + "Publisher" + std::to_string(instance) + ".dat", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
};
