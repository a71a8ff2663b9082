// A main object on the scriptable engine, in a temporary per-user folder, with
// a fake clock and a process end that is recorded instead of carried out.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/TfrmAirlume.h"
#include "diagnostics/CommandLine.h"
#include "diagnostics/Log.h"
#include "diagnostics/Utilitario.h"
#include "support/FakeClock.h"
#include "support/QtApp.h"
#include "support/TempDir.h"
#include "support/TestEngine.h"

class TFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureQApp();
        setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
        // The control socket of every form goes to the test's own folder, where
        // no running publisher can be found or disturbed; apart from the per-user
        // folder, since the two get different modes and checks.
        CriarDiretorio(dir.File("run"));
        setenv("XDG_RUNTIME_DIR", dir.File("run").c_str(), 1);
        unsetenv("AIRLUME_GRAPH_API_URL");
        unsetenv("AIRLUME_CA_FILE");
        setenv("AIRLUME_CONNECTION_CHECK_URL", "http://127.0.0.1:9/", 1);
        SetExecutablePathForTests(dir.File("bin/airlume"));
        engine = &TTestEngine::Install(missingClasses);
    }

    void TearDown() override
    {
        if (form) {
            form->End().StopThreads();
            form->Pump().ThreadProgram.WaitIdle(5000);
            form->Reporter().ThreadStatus.WaitIdle(5000);
            form->WaitForTasks(60000);
        }
        form.reset();
        frmAirlume = nullptr;
    }

    // A main object for the command line given (the executable comes first).
    TfrmAirlume& MakeForm(const std::vector<std::string>& params)
    {
        std::vector<std::string> args{"airlume"};
        args.insert(args.end(), params.begin(), params.end());
        SetCommandLine(args);
        form = std::make_unique<TfrmAirlume>();
        frmAirlume = form.get();
        form->SetClock(&clock);
        form->SetProcessExit({[this](int code) { exitCode = code; }, [this] { ++kills; }});
        return *form;
    }

    // The instance's log, once every pending log task has landed.
    std::string Log(int instance)
    {
        if (form)
            form->WaitForTasks(60000);
        std::ifstream in(LogFilePath(std::to_string(instance)), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    bool LogHas(int instance, const std::string& text) { return Log(instance).find(text) != std::string::npos; }

    int CountInLog(int instance, const std::string& text)
    {
        std::string log = Log(instance);
        int n = 0;
        for (size_t pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1))
            ++n;
        return n;
    }

    std::string ConfigFolder() const { return dir.Path() + "/airlume/"; }

    TTempDir dir{"airlume-form"};
    std::set<std::string> missingClasses;
    TTestEngine* engine = nullptr;
    TFakeClock clock;
    std::unique_ptr<TfrmAirlume> form;
    std::atomic<int> exitCode{-1};
    std::atomic<int> kills{0};
};
