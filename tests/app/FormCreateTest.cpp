/*
 * Drives form creation, settings registration and external audio selection against a scriptable
 * media engine, then checks what the engine recorded, the instance's log and the files in the
 * configuration folder. Each test scripts the engine, the missing classes or the files before the
 * call it examines, because that call reads them. The first form parameter is the instance number,
 * which picks the log, the status file and the per-instance keys; tests that call RegisterSettings
 * without FormCreate set m_iInstance themselves. Tests that build several forms in turn call
 * TearDown between them.
 */
#include "support/FormFixture.h"

#include "media/LiveInputSetup.h"
#include "settings/SaveDesktop.h"

namespace {

// Instance 0 with a file path as its destination, for tests to which the destination does not
// matter. The order is instance, destination, writer format, input, "OTHER", picture size and
// frame rate.
const std::vector<std::string> kRecording = {
    "0", "/tmp/airlume-never-written", "format='mp4' video::codec='libx264'", "test pattern", "OTHER", "720", "30p"};

TEST_F(TFormTest, StartsABroadcastInOrder)
{
    TfrmAirlume& f = MakeForm({"5", "rtmp://127.0.0.1:1/live/key", "format='flv'", "test pattern", "OTHER", "720",
                               "30p"});
    f.FormCreate();
    EXPECT_FALSE(f.ApplicationTerminateRequested());
    // Creation has to end with both worker threads enabled while the window stays hidden.
    EXPECT_TRUE(f.Pump().ThreadProgram.Enabled());
    EXPECT_TRUE(f.Reporter().ThreadStatus.Enabled());
    EXPECT_FALSE(f.IsWindowShown());

    const std::string log = Log(5);
    // rfind returns the match nearest the end of the text. New lines are put on top, so a greater
    // offset means an earlier entry.
    const auto start = log.rfind("Airlume Start");
    const auto outFormat = log.rfind("Out Format: format='flv'");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(outFormat, std::string::npos);
    EXPECT_GT(start, outFormat) << "newest first: the start line is below the writer lines";
    EXPECT_TRUE(LogHas(5, "Dest.: rtmp://127.0.0.1:1/live/****"));
    EXPECT_FALSE(LogHas(5, "/live/key")) << "the stream key never reaches the log";

    auto writers = engine->Writers();
    ASSERT_EQ(writers.size(), 1u);
    // The writer needs the real key to connect, so masking may apply to the log and the label but
    // not to the destination handed to the engine.
    EXPECT_EQ(writers[0]->lastDestination, "rtmp://127.0.0.1:1/live/key");
    EXPECT_EQ(writers[0]->attributes["writer.buffers"], "100");
    EXPECT_EQ(writers[0]->attributes["video.buffers"], "100");
    EXPECT_EQ(f.View().Text(TLabel::Status1), "rtmp://127.0.0.1:1/live/****");

    // Binary mode keeps the CR LF pairs, so the search below demands OK on a line of its own.
    std::ifstream status(ConfigFolder() + "Publisher5.dat", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(status)), {});
    EXPECT_NE(content.find("\r\nOK\r\n"), std::string::npos);
}

TEST_F(TFormTest, ConfiguresTheLiveInputInOrder)
{
    TfrmAirlume& f = MakeForm(kRecording);
    f.FormCreate();
    using P = std::pair<std::string, std::string>;
    // The whole sequence is compared, so an extra, missing or reordered property fails. No picture
    // lies in bin here, hence no no_signal.picture entry at the end.
    const std::vector<P> expected = {
        {"packer.thread_priority", "15"}, {"input.buffers", "50"}, {"ext_audio.wasapi_buffer_msec", "5000"},
        {"no_signal.enabled", "false"},   {"no_signal.max_wait_msec", "0"}, {"stabilize_fps", "false"},
    };
    EXPECT_EQ(engine->Properties(), expected);
}

TEST_F(TFormTest, NoSignalPictureBesideTheExecutableIsHandedOver)
{
    // The picture has to be in place before FormCreate, which passes its path on only when it
    // configures the live input.
    CriarDiretorio(dir.File("bin"));
    std::ofstream(dir.File("bin/black_image.jpg")) << "jpeg";
    TfrmAirlume& f = MakeForm(kRecording);
    f.FormCreate();
    auto props = engine->Properties();
    // back() on an empty vector is undefined, so the test stops here if nothing was set. The
    // picture is expected after all the other properties.
    ASSERT_FALSE(props.empty());
    EXPECT_EQ(props.back(), std::make_pair(std::string("no_signal.picture"), dir.File("bin/black_image.jpg")));
}

TEST_F(TFormTest, ExternalAudioDeviceSelection)
{
    // `logged`: the one line that tells a setting which selects nothing, and what it could name.
    struct TCase { std::string setting; std::vector<std::string> devices; int selected; std::string logged; };
    // Entries pair by index with the source names set in the loop: "usb.mic" is the source name of
    // entry 2, "USB Mic", so either name selects 2.
    const std::vector<std::string> pulse{"Default", "Monitor of Desk", "USB Mic"};
    // selected is an index into devices, or -1 for no selection. ASCII case is ignored, so "desk
    // mic" finds "Desk Mic" at index 2. "Ignore" and an empty setting select nothing and log
    // nothing, even when a device is called "ignore". Entry 0 stands for no external device, so
    // naming it selects nothing but is logged, and the list of choices in the log leaves it out.
    const TCase cases[] = {
        {"Ignore", {"Default", "Mic"}, -1, ""},
        {"ignore", {"Default", "ignore"}, -1, ""},
        {"", {"Default", "Mic"}, -1, ""},
        {"desk mic", {"Default", "USB", "Desk Mic"}, 2, ""},
        {"Default", {"Default", "USB"}, -1,
         "ForcedExtAudioDev \"Default\" is the first entry, which selects no external audio device; "
         "the sound comes with the sink. Devices: \"USB\""},
        {"Nowhere", {"Default", "USB"}, -1,
         "ForcedExtAudioDev \"Nowhere\" matches no external audio device; the sound comes with the sink. "
         "Devices: \"USB\""},
        {"Nowhere", {"Default"}, -1, "Devices: none"},
        {"MIC\xc3\xa9", {"Default", "mic\xc3\x89"}, -1, "matches no external audio device"},  // accented letters keep their case
        // The sound server's own source name serves as well as its description.
        {"usb.mic", pulse, 2, ""},
        {"Monitor of Desk", pulse, 1, ""},
        {"usb.mc", pulse, -1,
         "Devices: \"Monitor of Desk\" (desk.monitor), \"USB Mic\" (usb.mic)"},
    };
    for (const TCase& c : cases) {
        TfrmAirlume& f = MakeForm(kRecording);
        // The checks below count selections and properties from zero, so the previous row's calls
        // must be gone. The device lists are set after the reset and before the live object is
        // created.
        engine->Reset();
        engine->extAudio = c.devices;
        if (c.devices == pulse)
            engine->extAudioDevices = {"", "desk.monitor", "usb.mic"};
        // FormCreate is not run here, so the engine's properties hold only what ConfigureExtAudio
        // sets, without the six of the plain live input.
        f.Media().m_pLivePreviewP = CreateMediaObject<IMFDevice>(CLSID_MFLive);
        f.Settings().m_sExtAudioDev = c.setting;
        ConfigureExtAudio(f.Media().m_pLivePreviewP, f.Settings(), f.Log());
        auto selections = engine->Selections();
        // Without a selection the input must be left wholly alone: not even a property may be set.
        if (c.selected < 0) {
            EXPECT_TRUE(selections.empty()) << c.setting;
            EXPECT_TRUE(engine->Properties().empty()) << c.setting;
        } else {
            ASSERT_EQ(selections.size(), 1u) << c.setting;
            EXPECT_EQ(selections[0], std::make_pair(kCategoryExtAudio, c.selected));
            auto props = engine->Properties();
            ASSERT_EQ(props.size(), 3u);
            // A selected device brings input.buffers down to 10, where the plain live input gets
            // 50. It is the last of the three properties.
            EXPECT_EQ(props[2], std::make_pair(std::string("input.buffers"), std::string("10")));
        }
        // Copied out because the log is removed after TearDown, when the form behind f is no
        // longer to be used.
        const int instance = f.Params().m_iInstance;
        const std::string log = Log(instance);
        // An empty expectation forbids any mention of the setting; otherwise the text must occur
        // exactly once, so a repeated message fails too.
        if (c.logged.empty())
            EXPECT_EQ(log.find("ForcedExtAudioDev"), std::string::npos) << c.setting << "\n" << log;
        else
            EXPECT_EQ(CountInLog(instance, c.logged), 1) << c.setting << "\n" << log;
        TearDown();
        std::remove(LogFilePath(std::to_string(instance)).c_str());
    }
}

TEST_F(TFormTest, InputWithoutPropertiesStillStarts)
{
    // Lacking properties is tolerated, unlike a missing media class: creation goes on and the
    // program thread is enabled.
    engine->inputLacksProps = true;
    TfrmAirlume& f = MakeForm(kRecording);
    f.FormCreate();
    EXPECT_FALSE(f.ApplicationTerminateRequested());
    EXPECT_TRUE(f.Pump().ThreadProgram.Enabled());
}

class MissingClassTest : public TFormTest, public ::testing::WithParamInterface<const char*> {
protected:
    // Google Test runs the fixture's constructor before SetUp and the test body, so the class is
    // already missing when the form is made.
    MissingClassTest() { missingClasses = {GetParam()}; }
};

// Whichever class is missing, creation asks for termination after the start line is logged but
// before the output format is, and leaves both threads disabled.
TEST_P(MissingClassTest, EndsQuietlyBeforeAnyThreadStarts)
{
    TfrmAirlume& f = MakeForm(kRecording);
    f.FormCreate();
    EXPECT_TRUE(f.ApplicationTerminateRequested());
    EXPECT_FALSE(f.Pump().ThreadProgram.Enabled());
    EXPECT_FALSE(f.Reporter().ThreadStatus.Enabled());
    EXPECT_TRUE(LogHas(0, "Airlume Start"));
    EXPECT_FALSE(LogHas(0, "Out Format"));
}

INSTANTIATE_TEST_SUITE_P(EachMediaClass, MissingClassTest,
                         ::testing::Values(CLSID_MFPreview, CLSID_MFFactory, CLSID_MFLive));

TEST_F(TFormTest, WriterCreationFailingTenTimesLeavesSlotOneEmpty)
{
    // Ten failures use up every attempt and slot 1 stays null, yet the program keeps running. With
    // nine failures the tenth attempt still succeeds, which pins the limit at exactly ten.
    engine->writerCreateFailures = 10;
    TfrmAirlume& f = MakeForm(kRecording);
    f.FormCreate();
    EXPECT_FALSE(f.ApplicationTerminateRequested());
    EXPECT_EQ(f.Broadcast().WriterAt(1), nullptr);
    TearDown();
    // Set before the second form is created, since the writer is made during FormCreate.
    engine->writerCreateFailures = 9;
    TfrmAirlume& g = MakeForm(kRecording);
    g.FormCreate();
    EXPECT_NE(g.Broadcast().WriterAt(1), nullptr);
}

TEST_F(TFormTest, SettingsDefaultsAndPerInstanceKeys)
{
    TfrmAirlume& f = MakeForm({"3"});
    f.Params().m_iInstance = 3;
    // No settings file exists yet, so each value checked below is the default given at
    // registration.
    f.RegisterSettings();
    EXPECT_EQ(f.Settings().m_sFrame, "Auto");
    EXPECT_EQ(f.Settings().m_sMP4Detect4, "video::codec='libx264'");
    EXPECT_EQ(f.Settings().m_sMOVDetect, "format='mov'");
    EXPECT_EQ(f.Settings().m_iWriterPutParam, -1);
    EXPECT_EQ(f.Settings().m_iWriterErrorLimit, 2000);
    EXPECT_TRUE(f.Settings().m_bReiniciarClasses);
    EXPECT_EQ(f.Settings().m_iAudioForcedChannels, 2);
    EXPECT_EQ(f.Settings().m_iLastTotFramesErrorLimit, 15);
    EXPECT_EQ(f.Settings().m_sExternalVideoDevForAudioCaptureFPS, "23.98i");
    EXPECT_EQ(f.Settings().m_iSyncTimeDelay, 150);
    EXPECT_EQ(f.Settings().m_iWriterBuffers, 100);
    EXPECT_EQ(f.Settings().m_sExtAudioDev, "Ignore");
    EXPECT_FALSE(f.Settings().m_bNoSignalEnabled);
    // Opening for input does not create the file, so a good stream would mean that registration
    // had written it.
    std::ifstream none(ConfigFolder() + "airlume.sav");
    EXPECT_FALSE(none.good()) << "registration writes nothing";

    // Every registered key written back, per-instance ones ending in the instance.
    f.Settings().m_sFrame = "25p";
    // The export writes unchanged keys as well, so defaults such as WriterPutParam3=-1 stand
    // beside the changed FrameRate3. Keys without the 3, such as WriterBuffers, are common to all
    // instances.
    f.SaveDesktop1().ExportaControles();
    std::ifstream in(ConfigFolder() + "airlume.sav", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    for (const char* key : {"FrameRate3=25p", "MP4 Format 1-3=", "ThreadSleepDelay3=0", "WriterPutParam3=-1",
                            "RestartClassesWriterOnError3=1", "WriterBuffers=100", "NoSignalEnabled=0",
                            "UseSinkRestarOnFrameNil=0", "ForcedExtAudioDev=Ignore"})
        EXPECT_NE(content.find(key), std::string::npos) << key;
}

TEST_F(TFormTest, TwoInstancesShareTheFileButNotPerInstanceKeys)
{
    CriarDiretorio(ConfigFolder());
    // The last key is in lower case and its value in hexadecimal: it must still be found as
    // WriterPutParam1 and read as 16 + 15 = 31.
    std::ofstream(ConfigFolder() + "airlume.sav", std::ios::binary)
        << "[Config]\r\nFrameRate1=25p\r\nFrameRate2=60p\r\nWriterBuffers=40\r\nwriterputparam1=0x1F\r\n";
    TfrmAirlume& a = MakeForm({"1"});
    a.Params().m_iInstance = 1;
    a.RegisterSettings();
    EXPECT_EQ(a.Settings().m_sFrame, "25p");
    EXPECT_EQ(a.Settings().m_iWriterBuffers, 40);
    EXPECT_EQ(a.Settings().m_iWriterPutParam, 31);
    TearDown();
    TfrmAirlume& b = MakeForm({"2"});
    b.Params().m_iInstance = 2;
    b.RegisterSettings();
    EXPECT_EQ(b.Settings().m_sFrame, "60p");
    EXPECT_EQ(b.Settings().m_iWriterBuffers, 40);
    // The file has this key for instance 1 only, so instance 2 gets the default and not its
    // neighbour's 31.
    EXPECT_EQ(b.Settings().m_iWriterPutParam, -1);
}

TEST_F(TFormTest, SettingsFileIsReadOnceForAllKeys)
{
    CriarDiretorio(ConfigFolder());
    const std::string file = ConfigFolder() + "airlume.sav";
    std::ofstream(file, std::ios::binary) << "[Config]\r\nFrameRate5=25p\r\nWriterBuffers=40\r\n";
    TfrmAirlume& f = MakeForm({"5"});
    f.Params().m_iInstance = 5;
    // Once the first key is in, the file changes under the store's feet: what
    // the later keys get shows whether the file was read again.
    f.SaveDesktop1().OnLoadString = [&](const std::string& name, std::string*, const std::string&) {
        // A second read would now give WriterBuffers 7 instead of 40. This proves something only
        // while FrameRate is registered before WriterBuffers; in the other order 40 would come out
        // either way.
        if (name == "FrameRate5")
            std::ofstream(file, std::ios::binary) << "[Config]\r\nWriterBuffers=7\r\n";
    };
    f.RegisterSettings();
    EXPECT_EQ(f.Settings().m_sFrame, "25p");
    EXPECT_EQ(f.Settings().m_iWriterBuffers, 40);
}

TEST_F(TFormTest, SettingsFileThatCannotBeTakenGivesDefaultsAndOneLogLine)
{
    CriarDiretorio(ConfigFolder());
    const std::string file = ConfigFolder() + "airlume.sav";
    struct TCase { std::string name; size_t padding; bool bom; int writerBuffers; std::string line; };
    // The settings text takes 28 bytes, so the third case has 1,000,028 bytes, below the limit of
    // 1,048,576, while the fourth exceeds 2 MiB. Its 40 must then be ignored in favour of the
    // default 100.
    const TCase cases[] = {
        {"ordinary", 0, false, 40, ""},
        {"byte-order mark", 0, true, 40, ""},
        {"just under 1 MiB", 1000 * 1000, false, 40, ""},
        {"over 1 MiB", 2 * 1024 * 1024, true, 100,
         "Settings file not read, defaults used: " + file + " is larger than 1 MiB"},
    };
    for (const TCase& c : cases) {
        std::string content = std::string(c.bom ? "\xEF\xBB\xBF" : "") + "[Config]\r\nWriterBuffers=40\r\n";
        content += std::string(c.padding, ';');
        std::ofstream(file, std::ios::binary) << content;
        TfrmAirlume& f = MakeForm({"5"});
        f.Params().m_iInstance = 5;
        f.RegisterSettings();
        EXPECT_EQ(f.Settings().m_iWriterBuffers, c.writerBuffers) << c.name;
        // Many keys are registered, but the failure may be reported only once, not once per key.
        EXPECT_EQ(CountInLog(5, "Settings file not read"), c.line.empty() ? 0 : 1) << c.name;
        if (!c.line.empty()) {
            EXPECT_TRUE(LogHas(5, c.line)) << c.name;
        }
        TearDown();
        std::remove(LogFilePath("5").c_str());
    }
}

TEST_F(TFormTest, GarbageSettingsFileDoesNotCrash)
{
    CriarDiretorio(ConfigFolder());
    // Covers a foreign byte-order mark, an unclosed section name, an empty key and a key without a
    // value, then a proper section with a number that is not one.
    std::string garbage = "\xff\xfe[Config\r\n=\r\nFrameRate5\r\n[Config]\r\nWriterErrorLimit5=lots\r\n";
    // Appended separately because a string built from a literal ends at its first zero byte.
    garbage.append(3, '\0');
    std::ofstream(ConfigFolder() + "airlume.sav", std::ios::binary) << garbage;
    TfrmAirlume& f = MakeForm({"5"});
    f.Params().m_iInstance = 5;
    f.RegisterSettings();
    // The key was found, so the default of 2000 does not apply; that is kept for absent keys.
    EXPECT_EQ(f.Settings().m_iWriterErrorLimit, 0) << "a stored value that does not convert reads as 0";
}

} // namespace
