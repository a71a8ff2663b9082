/*
 * Drives the settings store through its public calls and checks the INI file it leaves behind,
 * mostly as exact text. Registering a variable under a key returns the stored value or the
 * default, and the store keeps the variable's address. An export later reads the current values
 * through those addresses, and a reload writes through them. Because registration already reads
 * the file, a store has to be configured before the first variable or control is added. The
 * fixture gives each test its own temporary folders, so a settings file exists only if the test or
 * its stores wrote it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "diagnostics/DateTime.h"
#include "settings/IniFile.h"
#include "settings/SaveDesktop.h"
#include "settings/SettingsHome.h"

namespace {

// A control with plain fields that records the order of the setters.
class TFakeControl : public ISavedControl {
public:
    explicit TFakeControl(std::string name) : name_(std::move(name)) {}

    std::string Name() const override { return name_; }
    int Left() const override { return left; }
    // Each setter logs its name, so a test also notices a call that passes the value the field
    // already holds; comparing fields alone would miss it.
    void SetLeft(int value) override { left = value; calls.push_back("Left"); }
    int Top() const override { return top; }
    void SetTop(int value) override { top = value; calls.push_back("Top"); }
    int Height() const override { return height; }
    void SetHeight(int value) override { height = value; calls.push_back("Height"); }
    int Width() const override { return width; }
    void SetWidth(int value) override { width = value; calls.push_back("Width"); }
    int ClientHeight() const override { return clientHeight; }
    void SetClientHeight(int value) override { clientHeight = value; calls.push_back("ClientHeight"); }
    int ClientWidth() const override { return clientWidth; }
    void SetClientWidth(int value) override { clientWidth = value; calls.push_back("ClientWidth"); }

    // Six different start values: an exported line such as Height=3 tells which getter it came
    // from, and two swapped properties would show.
    int left = 1, top = 2, height = 3, width = 4, clientHeight = 5, clientWidth = 6;
    std::vector<std::string> calls;

private:
    std::string name_;
};

// The store as the program configures it: INI style, section "Config", the
// file in the per-user folder.
void ConfigureAsProgram(TSaveDesktop& store)
{
    store.SetRegDiretorio("Config");
    store.SetHKey(hkLocalMachine);
    store.SetStyle(toIniFile);
    store.SetStoreIni(toUserSettingsFolder);
}

// The framework makes a new fixture object for each test, so no stored value carries over from one
// test to the next.
class SaveDesktopTest : public ::testing::Test {
protected:
    // Set up before the test body makes a store, because the store finds its folders through the
    // environment and the executable path this object sets.
    TSettingsHome home;

    // Places a file for a store to read. The folder is made first, because an output stream does
    // not create missing folders and the content would be lost without an error.
    void Store(const std::string& content)
    {
        CriarDiretorio(home.UserFolder());
        WriteBytes(home.SettingsFile(), content);
    }
    // Gives the raw bytes, so comparisons include the \r\n line ends. A missing file also reads as
    // an empty string, which is why tests for "nothing written" use FileExists instead.
    std::string Stored() { return ReadBytes(home.SettingsFile()); }
};

TEST_F(SaveDesktopTest, PutsTheSettingsFileInTheUserFolder)
{
    TSaveDesktop store;
    ConfigureAsProgram(store);
    EXPECT_EQ(store.IniFilePath(), home.SettingsFile());
    // The folder is there although nothing was registered or exported: configuring the store and
    // asking for the path is enough.
    EXPECT_TRUE(ExisteDiretorio(home.UserFolder()));
}

TEST_F(SaveDesktopTest, RoundTripsEachKind)
{
    // Doubles are stored with the user's decimal separator, so the expected text is built from it:
    // 2.5 becomes "2.5" or "2,5" depending on the locale.
    const char separator = UserFormatSettings().DecimalSeparator;
    {
        TSaveDesktop store;
        ConfigureAsProgram(store);
        int i = -123456;
        double d = 2.5;
        bool b = true;
        // Holds a second "=" and quotes: only the first "=" of a line divides key from value, and
        // the quotes come back as part of the text.
        std::string s = "video::codec='libx264' x=1";
        // The returned defaults are ignored here, and registration leaves the variables alone, so
        // the export writes -123456 and not 0.
        store.AdicionarVariavel("Int", &i, 0);
        store.AdicionarVariavel("Double", &d, 0.0);
        store.AdicionarVariavel("Bool", &b, false);
        store.AdicionarVariavel("Text", &s, std::string());
        store.ExportaControles();
    }
    EXPECT_EQ(Stored(), std::string("[Config]\r\nInt=-123456\r\nDouble=2") + separator +
                            "5\r\nBool=1\r\nText=video::codec='libx264' x=1\r\n");

    // A fresh store has nothing in memory, so the values must come from the file. The defaults
    // passed below differ from the stored values, so falling back to one would fail the test.
    TSaveDesktop store;
    ConfigureAsProgram(store);
    int i = 0;
    double d = 0;
    bool b = false;
    std::string s;
    EXPECT_EQ(store.AdicionarVariavel("Int", &i, 7), -123456);
    EXPECT_EQ(store.AdicionarVariavel("Double", &d, 7.0), 2.5);
    EXPECT_EQ(store.AdicionarVariavel("Bool", &b, false), true);
    EXPECT_EQ(store.AdicionarVariavel("Text", &s, std::string("x")), "video::codec='libx264' x=1");
}

TEST_F(SaveDesktopTest, GivesTheDefaultAndStillFiresTheLoadEventWhenNothingIsStored)
{
    TSaveDesktop store;
    ConfigureAsProgram(store);
    std::string seenName;
    int* seenAddress = nullptr;
    int seenDefault = 0;
    int seenValue = 0;
    // The handler runs inside the registration call. It copies the value right there, and the
    // address it saves is later only compared, not read through, since the pointed-to value need
    // not outlive the call.
    store.OnLoadInteger = [&](const std::string& sNome, int* piVar, int iPadrao) {
        seenName = sNome;
        seenAddress = piVar;
        seenDefault = iPadrao;
        seenValue = *piVar;
    };
    // Differs from the default of 100, so it shows whether registration writes to the variable. It
    // does not: the caller has to assign the result.
    int variable = 99;
    EXPECT_EQ(store.AdicionarVariavel("WriterBuffers", &variable, 100), 100);
    EXPECT_EQ(seenName, "WriterBuffers");
    EXPECT_EQ(seenDefault, 100);
    EXPECT_EQ(seenValue, 100);
    // The handler gets the loaded value, not the caller's variable.
    EXPECT_NE(seenAddress, &variable);
    EXPECT_EQ(variable, 99);

    // A handler may change what registration returns.
    store.OnLoadString = [](const std::string&, std::string* psVar, const std::string&) {
        *psVar += "!";
    };
    std::string text;
    EXPECT_EQ(store.AdicionarVariavel("Name", &text, std::string("Auto")), "Auto!");
    // Registering reads the file but does not create it, even when defaults were handed out.
    EXPECT_FALSE(FileExists(home.SettingsFile()));
}

TEST_F(SaveDesktopTest, ReadsStoredTextsByTheFileRules)
{
    Store("[Config]\r\nHex=0x1F\r\nDollar=$1F\r\nWord=abc\r\nEmpty=\r\n"
          "B1=1\r\nB2=2\r\nB3=-1\r\nB4=0\r\nB5=true\r\nB6=yes\r\nD=garbage\r\n");
    TSaveDesktop store;
    ConfigureAsProgram(store);
    int i = 0;
    bool b = false;
    double d = 0;
    // Both the 0x and the $ prefix mark hexadecimal: 1F is 1 * 16 + 15 = 31.
    EXPECT_EQ(store.AdicionarVariavel("Hex", &i, -1), 31);
    EXPECT_EQ(store.AdicionarVariavel("Dollar", &i, -1), 31);
    // A stored text that is no integer reads as 0, not as the default.
    EXPECT_EQ(store.AdicionarVariavel("Word", &i, -1), 0);
    EXPECT_EQ(store.AdicionarVariavel("Empty", &i, -1), 0);
    // A boolean is true when its text reads as a nonzero integer, so 2 and -1 count as true, while
    // the words "true" and "yes" read as 0 and give false. Each call passes the opposite of the
    // expected value as the default, so a result taken from the default would fail.
    const std::pair<const char*, bool> booleans[] = {{"B1", true}, {"B2", true}, {"B3", true},
                                                     {"B4", false}, {"B5", false}, {"B6", false}};
    for (const auto& [name, expected] : booleans)
        EXPECT_EQ(store.AdicionarVariavel(name, &b, !expected), expected) << name;
    // A double follows the same rule as an integer: a stored text that is no number gives 0, not
    // the default of 5.
    EXPECT_EQ(store.AdicionarVariavel("D", &d, 5.0), 0.0);
}

TEST_F(SaveDesktopTest, FirstFileOfAnInstanceHoldsIntegersThenBooleansThenStrings)
{
    TSaveDesktop store;
    ConfigureAsProgram(store);
    const std::string n = "3";
    // The address of the variable goes into the call that initialises it. The store only keeps the
    // address; the returned value, here the default, becomes the content that the export reads
    // later. The string is registered first and still ends up last in the file, because the export
    // goes kind by kind and keeps the registration order only within a kind.
    std::string frame = store.AdicionarVariavel("FrameRate" + n, &frame, std::string("Auto"));
    int sleep = store.AdicionarVariavel("ThreadSleepDelay" + n, &sleep, 0);
    int put = store.AdicionarVariavel("WriterPutParam" + n, &put, -1);
    bool restart = store.AdicionarVariavel("RestartClassesWriterOnError" + n, &restart, true);
    store.ExportaControles();
    EXPECT_EQ(Stored(),
              "[Config]\r\n"
              "ThreadSleepDelay3=0\r\n"
              "WriterPutParam3=-1\r\n"
              "RestartClassesWriterOnError3=1\r\n"
              "FrameRate3=Auto\r\n");
}

TEST_F(SaveDesktopTest, ExportsControlsFirstThenEachKindInItsOrder)
{
    TSaveDesktop store;
    ConfigureAsProgram(store);
    TFakeControl panel("panelPreview");
    std::string s = "text";
    bool b = true;
    double d = 0.5;
    int i = 9;
    // Registered in a mixed order on purpose: the order in the file (control, integer, double,
    // boolean, string) can then only come from the export itself.
    store.AdicionarVariavel("S", &s, std::string());
    store.AdicionarVariavel("B", &b, false);
    // The false keeps a stored size from being applied on loading; it does not limit the export,
    // which writes all six properties.
    store.AdicionarControle(&panel, false);
    store.AdicionarVariavel("D", &d, 0.0);
    store.AdicionarVariavel("I", &i, 0);

    std::vector<std::string> events;
    // Progress is counted per kind and from zero. With one entry of each kind, the five events all
    // read 0/1 rather than running from 0/5 to 4/5, and a control gives one event, not one for
    // each of its six properties.
    store.OnWriting = [&](const std::string& sNome, int iProgress, int iTotal) {
        events.push_back(sNome + " " + std::to_string(iProgress) + "/" + std::to_string(iTotal));
    };
    store.ExportaControles();
    const char sep = UserFormatSettings().DecimalSeparator;
    EXPECT_EQ(Stored(), std::string("[Config]\r\n"
                                    "panelPreview.Left=1\r\n"
                                    "panelPreview.Top=2\r\n"
                                    "panelPreview.Height=3\r\n"
                                    "panelPreview.Width=4\r\n"
                                    "panelPreview.ClientHeight=5\r\n"
                                    "panelPreview.ClientWidth=6\r\n"
                                    "I=9\r\n"
                                    "D=0") + sep + "5\r\n"
                                    "B=1\r\n"
                                    "S=text\r\n");
    EXPECT_EQ(events, (std::vector<std::string>{"panelPreview 0/1", "I 0/1", "D 0/1", "B 0/1",
                                                "S 0/1"}));
}

TEST_F(SaveDesktopTest, KeepsInstancesApartByTheirKeys)
{
    int delay3 = 0, delay4 = 0;
    {
        TSaveDesktop three;
        ConfigureAsProgram(three);
        TSaveDesktop four;
        ConfigureAsProgram(four);
        three.AdicionarVariavel("DelaySyncTime3", &delay3, 150);
        four.AdicionarVariavel("DelaySyncTime4", &delay4, 150);
        // Changed after registration: the export reads through the kept addresses, so 30 and 40
        // are stored and not the default of 150.
        delay3 = 30;
        delay4 = 40;
        three.ExportaControles();
        // This export adds its key to the section that the other store has just written and leaves
        // that store's line in place.
        four.ExportaControles();
    }
    TSaveDesktop store;
    ConfigureAsProgram(store);
    EXPECT_EQ(store.AdicionarVariavel("DelaySyncTime3", &delay3, 0), 30);
    EXPECT_EQ(store.AdicionarVariavel("DelaySyncTime4", &delay4, 0), 40);
}

// Two processes of the program share the file; each writes its own key.
TEST_F(SaveDesktopTest, TwoStoresWritingDifferentKeysDoNotUndoEachOther)
{
    TSaveDesktop first;
    ConfigureAsProgram(first);
    TSaveDesktop second;
    ConfigureAsProgram(second);
    int x = first.AdicionarVariavel("X", &x, 0);
    int y = second.AdicionarVariavel("Y", &y, 0);
    x = 1;
    first.ExportaControles();
    y = 2;
    second.ExportaControles();
    // The first store writes again after the second has saved Y=2. If it wrote back a copy of the
    // file from its own earlier export, Y would be lost and the last check would get -1.
    x = 3;
    first.ExportaControle("X");

    int readX = 0, readY = 0;
    // The result is dropped on purpose: readX stays 0 until the reload writes 3 through the
    // registered address.
    second.AdicionarVariavel("X", &readX, -1);
    second.RecarregarVariaveis();
    EXPECT_EQ(readX, 3);
    TSaveDesktop third;
    ConfigureAsProgram(third);
    EXPECT_EQ(third.AdicionarVariavel("Y", &readY, -1), 2);
}

TEST_F(SaveDesktopTest, HandlesANameRegisteredTwice)
{
    TSaveDesktop store;
    ConfigureAsProgram(store);
    int first = 1, second = 2;
    store.AdicionarVariavel("Twice", &first, 0);
    store.AdicionarVariavel("Twice", &second, 0);

    // Both entries are written; the later one's value remains.
    store.ExportaControles();
    // Reads with a separate TIniFile, so the check sees what is in the file and not what the store
    // holds.
    EXPECT_EQ(TIniFile(home.SettingsFile()).ReadInteger("Config", "Twice", -1), 2);

    // Only the first entry is written by name.
    store.ExportaControle("Twice");
    EXPECT_EQ(TIniFile(home.SettingsFile()).ReadInteger("Config", "Twice", -1), 1);

    // Only the first entry is removed: the second is still exported.
    store.RemoverVariavel("TWICE", TCustomSaveDesktop::kInteger);
    // New values tell the entries apart: 20 in the file means the second is still registered,
    // while 10 would mean that the wrong one was removed.
    first = 10;
    second = 20;
    store.ExportaControles();
    EXPECT_EQ(TIniFile(home.SettingsFile()).ReadInteger("Config", "Twice", -1), 20);
}

TEST_F(SaveDesktopTest, LooksUpRegistrationsWithoutCaseButExportsByExactName)
{
    TSaveDesktop store;
    ConfigureAsProgram(store);
    std::string frame = "30";
    store.AdicionarVariavel("FrameRate3", &frame, std::string("Auto"));
    // The lookup ignores case but still compares the whole name, so another instance's number at
    // the end is a different variable.
    EXPECT_TRUE(store.ExisteVariavel("framerate3"));
    EXPECT_FALSE(store.ExisteVariavel("framerate4"));

    int events = 0;
    store.OnWriting = [&](const std::string&, int, int) { ++events; };
    // With the case wrong no entry matches, and the call ends without an error, an event or a
    // file.
    store.ExportaControle("framerate3");
    EXPECT_FALSE(FileExists(home.SettingsFile()));
    EXPECT_EQ(events, 0);
    store.ExportaControle("FrameRate3");
    EXPECT_EQ(Stored(), "[Config]\r\nFrameRate3=30\r\n");
    EXPECT_EQ(events, 1);
}

TEST_F(SaveDesktopTest, RemovesOnlyTheKindTheCodeNames)
{
    TSaveDesktop store;
    ConfigureAsProgram(store);
    int i = 0;
    std::string s;
    store.AdicionarVariavel("Same", &i, 0);
    store.AdicionarVariavel("Same", &s, std::string());
    // An unknown kind code, and a kind that has no such name, leave the registrations as they are.
    store.RemoverVariavel("Same", 999);
    store.RemoverVariavel("Same", TCustomSaveDesktop::kDouble);
    store.RemoverVariavel("Same", TCustomSaveDesktop::kString);
    // The lookup covers the kinds together: with the string entry gone, the integer entry of the
    // same name still answers.
    EXPECT_TRUE(store.ExisteVariavel("Same"));
    store.RemoverVariavel("Same", TCustomSaveDesktop::kInteger);
    EXPECT_FALSE(store.ExisteVariavel("Same"));
}

TEST_F(SaveDesktopTest, ReloadGivesEveryRemainingVariableItsOwnDefault)
{
    TSaveDesktop store;
    ConfigureAsProgram(store);
    int a = 0, b = 0, c = 0;
    std::string s;
    double d = 0;
    bool flag = false;
    store.AdicionarVariavel("A", &a, 1);
    store.AdicionarVariavel("B", &b, 2);
    store.AdicionarVariavel("C", &c, 3);
    store.AdicionarVariavel("S", &s, std::string("text"));
    store.AdicionarVariavel("D", &d, 1.5);
    store.AdicionarVariavel("F", &flag, true);
    // Takes out the middle integer to check that variables and defaults stay paired. If only the
    // variable left its list, C would move up and be reloaded with B's default of 2 instead of 3.
    store.RemoverVariavel("B", TCustomSaveDesktop::kInteger);
    a = b = c = -1;
    // With no file stored, the reload assigns the defaults. The text, the double and the flag get
    // their values only here, because their registration results were dropped; B is no longer
    // registered and keeps its -1.
    store.RecarregarVariaveis();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(s, "text");
    EXPECT_EQ(d, 1.5);
    EXPECT_TRUE(flag);

    store.RemoverTodasVariaveis();
    a = -1;
    // With no registrations left the reload has nothing to assign, so the variable keeps -1
    // instead of going back to its default of 1.
    store.RecarregarVariaveis();
    EXPECT_EQ(a, -1);
    EXPECT_FALSE(store.ExisteVariavel("A"));
}

TEST_F(SaveDesktopTest, ReloadReadsWhatAnotherStoreWrote)
{
    TSaveDesktop store;
    ConfigureAsProgram(store);
    int value = store.AdicionarVariavel("Value", &value, 5);
    // Written behind the store's back after registration: the reload has to read the file again,
    // as values remembered from registration would give 5.
    TIniFile(home.SettingsFile()).WriteInteger("Config", "Value", 77);
    store.RecarregarVariaveis();
    EXPECT_EQ(value, 77);
}

TEST_F(SaveDesktopTest, DestroyingTheStoreWritesNothing)
{
    {
        TSaveDesktop store;
        ConfigureAsProgram(store);
        int value = store.AdicionarVariavel("Value", &value, 5);
        value = 6;
        // Locals are destroyed in reverse order, so the control and the variable are gone before
        // the store is. The store's destructor therefore must not read through the registered
        // addresses, let alone export them.
        TFakeControl control("c");
        store.AdicionarControle(&control, true);
        control.left = 100;
    }
    EXPECT_FALSE(FileExists(home.SettingsFile()));
}

TEST_F(SaveDesktopTest, AppliesStoredPlaceAndOnlyForSizableControlsTheSize)
{
    Store("[Config]\r\nform.Left=10\r\nform.Top=20\r\nform.Height=30\r\nform.Width=40\r\n"
          "form.ClientHeight=50\r\nform.ClientWidth=60\r\n");
    TSaveDesktop store;
    ConfigureAsProgram(store);
    ISavedControl* loaded = nullptr;
    // Set before the control is added, because the event fires during that call.
    store.OnLoadControle = [&](ISavedControl* oObjeto) { loaded = oObjeto; };

    TFakeControl fixed("form");
    store.AdicionarControle(&fixed, false);
    EXPECT_EQ(fixed.calls, (std::vector<std::string>{"Left", "Top"}));
    EXPECT_EQ(fixed.height, 3);
    EXPECT_EQ(loaded, &fixed);

    // Has the same name as the first control and so reads the same keys; only the second argument
    // differs.
    TFakeControl sizable("form");
    store.AdicionarControle(&sizable, true);
    // The client size is applied after the outer size, and its width before its height, although
    // the file lists ClientHeight first.
    EXPECT_EQ(sizable.calls, (std::vector<std::string>{"Left", "Top", "Height", "Width",
                                                       "ClientWidth", "ClientHeight"}));
    EXPECT_EQ(sizable.left, 10);
    EXPECT_EQ(sizable.clientWidth, 60);

    // Properties without a stored value stay as they are.
    TFakeControl other("other");
    store.AdicionarControle(&other, true);
    EXPECT_TRUE(other.calls.empty());
}

TEST_F(SaveDesktopTest, RemovesEveryRegistrationOfAControl)
{
    TSaveDesktop store;
    ConfigureAsProgram(store);
    TFakeControl twice("twice");
    TFakeControl kept("kept");
    TFakeControl never("never");
    store.AdicionarControle(&twice, false);
    store.AdicionarControle(&kept, false);
    // The same control is registered twice, so that a removal that stops at the first match would
    // leave its lines in the export.
    store.AdicionarControle(&twice, false);
    store.RemoverControle(&twice);
    // Removing a control that was not registered is allowed and changes nothing.
    store.RemoverControle(&never);
    store.ExportaControles();
    const std::string stored = Stored();
    EXPECT_EQ(stored.find("twice."), std::string::npos);
    EXPECT_NE(stored.find("kept.Left=1"), std::string::npos);
}

TEST_F(SaveDesktopTest, StoresAControlWithoutNameUnderKeysStartingWithTheDot)
{
    TSaveDesktop store;
    ConfigureAsProgram(store);
    TFakeControl unnamed("");
    store.AdicionarControle(&unnamed, true);
    store.ExportaControles();
    // A key is the name, a dot and the property, so an empty name leaves ".Left". Searching
    // backwards from position 0 can only match at the very start, which makes this a test of the
    // prefix; the remaining lines are left open.
    EXPECT_EQ(Stored().rfind("[Config]\r\n.Left=1\r\n.Top=2\r\n", 0), 0u);
}

TEST_F(SaveDesktopTest, PlacesTheFileByStoreIniAndTheCustomFolder)
{
    struct TCase {
        const char* custom;
        TtoStorePlace place;
        std::string expected;
    };
    const std::string config = home.ConfigHome() + "/";
    // An empty or blank custom folder falls back to the executable's name, airlume. Any other text
    // here names both folder and file exactly as given, so " Lead" keeps its leading space in both
    // places. With toCurrentFolder the custom name is not used, and the file goes into the
    // executable's folder.
    const TCase cases[] = {
        {"", toUserSettingsFolder, config + "airlume/airlume.sav"},
        {"   ", toUserSettingsFolder, config + "airlume/airlume.sav"},
        {"Common", toUserSettingsFolder, config + "Common/Common.sav"},
        {" Lead", toUserSettingsFolder, config + " Lead/ Lead.sav"},
        {"Common", toCurrentFolder, home.BinFolder() + "airlume.sav"},
    };
    for (const TCase& c : cases) {
        TSaveDesktop store;
        store.SetStyle(toIniFile);
        store.SetStoreIni(c.place);
        store.SetCustomUserSettingsFolder(c.custom);
        EXPECT_EQ(store.IniFilePath(), c.expected) << "[" << c.custom << "]";
        // Only the per-user folder is up to the store to create; the executable's folder already
        // exists from the fixture.
        if (c.place == toUserSettingsFolder) {
            const std::string folder = c.expected.substr(0, c.expected.rfind('/'));
            EXPECT_TRUE(ExisteDiretorio(folder)) << folder;
        }
    }
}

TEST_F(SaveDesktopTest, PutsTheFileBesideTheExecutableWhateverTheWorkingFolder)
{
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // Moves away from the executable's folder, so a file placed relative to the working folder
    // would end up here and the last check would find nothing.
    ASSERT_EQ(chdir(home.Scratch(".").c_str()), 0);
    {
        TSaveDesktop store;
        ConfigureAsProgram(store);
        // Replaces the place that ConfigureAsProgram has just set; the place can be changed until
        // the first registration reads the file.
        store.SetStoreIni(toCurrentFolder);
        int value = store.AdicionarVariavel("Value", &value, 1);
        store.ExportaControles();
    }
    // The working folder belongs to the whole process, so it is put back before the result is
    // checked and other tests run.
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(ReadBytes(home.BinFolder() + "airlume.sav"), "[Config]\r\nValue=1\r\n");
}

TEST_F(SaveDesktopTest, ReportsAnUnwritableFileByName)
{
    // The per-user folder cannot be made under a regular file.
    WriteBytes(home.Scratch("plain"), "a file, not a folder");
    // Overrides the value that the fixture has set. This object goes out of scope before the
    // fixture does, so the two earlier values return in the right order.
    TScopedVariable blocked("XDG_CONFIG_HOME", home.Scratch("plain"));
    TSaveDesktop store;
    ConfigureAsProgram(store);
    // Registration does not throw when the folder cannot be made: nothing is stored, so the
    // default comes back. The error appears only at the export.
    int value = store.AdicionarVariavel("Value", &value, 1);
    EXPECT_EQ(value, 1);
    try {
        store.ExportaControles();
        FAIL() << "no error";
    } catch (const EIniFileError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Unable to write to " + home.Scratch("plain") + "/airlume/airlume.sav");
    }
}

TEST_F(SaveDesktopTest, SurvivesADamagedFile)
{
    // The two zero bytes are added as a counted string, because a plain literal would end at the
    // first of them when turned into a string.
    Store(std::string("\xff\xfe") + std::string(2, '\0') +
          "garbage\r\n[Config\r\n=\r\n[Config]\r\nValue=\x01\x02\r\nValue=2\r\n");
    TSaveDesktop store;
    ConfigureAsProgram(store);
    int value = 0;
    // Of two lines with the same key the first one counts. Its two control characters are no
    // integer, so the result is 0, neither the 2 of the second line nor the default.
    EXPECT_EQ(store.AdicionarVariavel("Value", &value, 5), 0);
    EXPECT_EQ(store.AdicionarVariavel("Missing", &value, 5), 5);
    value = 8;
    store.ExportaControles();
    // The export replaced the line that reading finds, so 8 comes back although a second line with
    // this key was in the file.
    EXPECT_EQ(store.AdicionarVariavel("Value", &value, 5), 8);
    // Bytes ahead of the first section are carried over when the file is rewritten.
    EXPECT_EQ(Stored().substr(0, 4), std::string("\xff\xfe") + std::string(2, '\0'));

    // A file without the section reads as empty and gets the section on the next write.
    Store("Value=3\r\n[Other]\r\nValue=4\r\n");
    // Neither the key above all sections nor the one in [Other] is taken for [Config]. The result
    // is not assigned, so the variable still holds the 8 that the next export writes.
    EXPECT_EQ(store.AdicionarVariavel("Value", &value, 5), 5);
    store.ExportaControle("Value");
    EXPECT_EQ(Stored(), "Value=3\r\n[Other]\r\nValue=4\r\n[Config]\r\nValue=8\r\n");
}

} // namespace
