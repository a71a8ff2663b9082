/*
 * Checks the two layers of the settings store. TKeyStore keeps typed values under
 * backslash-separated keys, with one file for each root. On top of it, TSaveDesktop ties names to
 * program variables: AdicionarVariavel remembers the variable's address and returns the stored
 * value or the default, and the export methods later write what the variable holds at that moment.
 * Look-ups try a primary root and then the other one, while writes go to the primary root.
 * Registered variables must therefore still exist when an export runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "settings/KeyStore.h"
#include "settings/SaveDesktop.h"
#include "settings/SettingsHome.h"

namespace {

class KeyStoreTest : public ::testing::Test {
protected:
    TSettingsHome home;

    std::string UserFile() { return TKeyStore::RootFilePath(TRegRoot::CurrentUser); }
    std::string MachineFile() { return TKeyStore::RootFilePath(TRegRoot::LocalMachine); }

    // Sets one value under the store's default key in a root, as another
    // program would have.
    void Put(TRegRoot root, const std::string& name, int value)
    {
        TKeyStore store;
        // The root comes before OpenKey, because choosing a root drops the open key.
        store.SetRootKey(root);
        ASSERT_TRUE(store.OpenKey(TSaveDesktop::kDefaultRegDiretorio, true));
        store.WriteInteger(name, value);
    }
};

TEST_F(KeyStoreTest, KeepsTheRootsInTheirTwoFiles)
{
    EXPECT_EQ(UserFile(), home.UserFolder() + "registry-user.dat");
    EXPECT_EQ(MachineFile(), home.MachineFolder() + "/registry-machine.dat");
}

TEST_F(KeyStoreTest, RoundTripsEachKindThroughTheStore)
{
    {
        TSaveDesktop store;
        int i = -7;
        double d = -0.1;
        bool b = true;
        std::string s = "line one\nline \"two\" \\ end";
        // Registering returns the default here but leaves the variable alone, so the export below
        // saves -7 and not 0.
        store.AdicionarVariavel("I", &i, 0);
        store.AdicionarVariavel("D", &d, 0.0);
        store.AdicionarVariavel("B", &b, false);
        store.AdicionarVariavel("S", &s, std::string());
        store.ExportaControles();
    }
    // A new store object has to get the values from the file, not from memory.
    TSaveDesktop store;
    int i = 0;
    double d = 0;
    bool b = false;
    std::string s;
    EXPECT_EQ(store.AdicionarVariavel("I", &i, 0), -7);
    // The lower-case name finds the value saved as "D". The comparison is exact, so the stored
    // form may not round -0.1.
    EXPECT_EQ(store.AdicionarVariavel("d", &d, 0.0), -0.1);
    EXPECT_EQ(store.AdicionarVariavel("B", &b, false), true);
    EXPECT_EQ(store.AdicionarVariavel("S", &s, std::string()), "line one\nline \"two\" \\ end");
    // Writes go to the primary root only.
    EXPECT_FALSE(TKeyStore::RootFilePath(TRegRoot::LocalMachine).empty());
    TKeyStore machine;
    machine.SetRootKey(TRegRoot::LocalMachine);
    // The key opens without being created because the look-ups made it under both roots; the value
    // itself must be missing.
    ASSERT_TRUE(machine.OpenKey(TSaveDesktop::kDefaultRegDiretorio, false));
    EXPECT_FALSE(machine.ValueExists("I"));
}

TEST_F(KeyStoreTest, KeepsTheBitsOfEveryDouble)
{
    const double values[] = {0.0, -0.0, 1e-310, 1.0 / 3.0, std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::infinity()};
    TKeyStore store;
    ASSERT_TRUE(store.OpenKey("\\Numbers", true));
    for (double value : values) {
        store.WriteFloat("V", value);
        const double back = store.ReadFloat("V");
        // The two zeros compare equal, so only the sign bit tells -0.0 from 0.0. The value 1e-310
        // is subnormal and would be lost if it were flushed to zero.
        EXPECT_EQ(std::signbit(back), std::signbit(value));
        EXPECT_EQ(back, value);
    }
}

TEST_F(KeyStoreTest, LooksInThePrimaryRootFirstThenInTheFallback)
{
    Put(TRegRoot::LocalMachine, "OnlyMachine", 1);
    Put(TRegRoot::LocalMachine, "Both", 2);
    Put(TRegRoot::CurrentUser, "Both", 3);
    Put(TRegRoot::CurrentUser, "OnlyUser", 4);

    struct TCase {
        ThKey hkey;
        const char* name;
        int expected;
    };
    // "Both" shows the order: 3 with the user root as primary, 2 with the machine root. A name
    // found in one root is reached from either side, and one found in neither gives the default,
    // -1.
    const TCase cases[] = {
        {hkCurrentUser, "OnlyMachine", 1}, {hkCurrentUser, "Both", 3},
        {hkCurrentUser, "OnlyUser", 4},    {hkLocalMachine, "OnlyMachine", 1},
        {hkLocalMachine, "Both", 2},       {hkLocalMachine, "OnlyUser", 4},
        {hkLocalMachine, "Nowhere", -1},
    };
    for (const TCase& c : cases) {
        TSaveDesktop store;
        store.SetHKey(c.hkey);
        int value = 0;
        EXPECT_EQ(store.AdicionarVariavel(c.name, &value, -1), c.expected)
            << c.name << " with root " << int(c.hkey);
    }
}

TEST_F(KeyStoreTest, WritesUnderThePrimaryRootOfHKey)
{
    TSaveDesktop store;
    store.SetHKey(hkLocalMachine);
    // The variable's address is taken inside its own initialiser. This works because registration
    // only remembers the address; the returned default, 5, becomes the value that is exported.
    int value = store.AdicionarVariavel("Machine", &value, 5);
    store.ExportaControles();

    TKeyStore machine;
    machine.SetRootKey(TRegRoot::LocalMachine);
    ASSERT_TRUE(machine.OpenKey(TSaveDesktop::kDefaultRegDiretorio, false));
    EXPECT_EQ(machine.ReadInteger("machine"), 5);
    TKeyStore user;
    ASSERT_TRUE(user.OpenKey(TSaveDesktop::kDefaultRegDiretorio, false));
    EXPECT_FALSE(user.ValueExists("Machine"));
}

TEST_F(KeyStoreTest, ALookUpLeavesTheKeyUnderBothRoots)
{
    TSaveDesktop store;
    store.SetRegDiretorio("\\SOFTWARE\\Airlume\\Looked");
    // Merely asking for a missing value creates the whole path under both roots, parent keys
    // included, though no value is stored.
    int value = store.AdicionarVariavel("Missing", &value, 1);
    for (TRegRoot root : {TRegRoot::CurrentUser, TRegRoot::LocalMachine}) {
        TKeyStore keys;
        keys.SetRootKey(root);
        EXPECT_TRUE(keys.KeyExists("\\software\\airlume\\looked"));
        EXPECT_TRUE(keys.KeyExists("\\SOFTWARE\\Airlume"));
        EXPECT_FALSE(keys.KeyExists("\\SOFTWARE\\Airlume\\Other"));
    }
}

TEST_F(KeyStoreTest, OpensAPathWithoutLeadingDelimiterFromTheOpenKey)
{
    TKeyStore keys;
    ASSERT_TRUE(keys.OpenKey("\\SOFTWARE\\Ambrelo", true));
    // Without a leading backslash the path continues from the open key. Doubled and trailing
    // delimiters are dropped, so they create no empty key names.
    ASSERT_TRUE(keys.OpenKey("SaveDesktop\\\\Config\\", true));
    EXPECT_EQ(keys.CurrentPath(), "SOFTWARE\\Ambrelo\\SaveDesktop\\Config");
    EXPECT_FALSE(keys.OpenKey("Missing", false));
    // A failed open leaves the earlier key open, so later reads and writes still go there.
    EXPECT_EQ(keys.CurrentPath(), "SOFTWARE\\Ambrelo\\SaveDesktop\\Config");
    // Setting the root goes back to its top, even when it is the same root, so the next relative
    // path starts from there.
    keys.SetRootKey(TRegRoot::CurrentUser);
    ASSERT_TRUE(keys.OpenKey("Relative", true));
    EXPECT_EQ(keys.CurrentPath(), "Relative");
}

TEST_F(KeyStoreTest, RaisesTheStoresErrorWhenAnIntegerCannotBeStored)
{
    // A machine folder under a regular file can never be made.
    WriteBytes(home.Scratch("plain"), "a file");
    // The variable is redirected before the store is created and used, so that the machine root
    // leads to a folder that cannot exist.
    TScopedVariable machine("AIRLUME_MACHINE_CONFIG_DIR", home.Scratch("plain/etc"));
    TSaveDesktop store;
    store.SetHKey(hkLocalMachine);
    int i = 1;
    std::string s = "x";
    // Registering must still work when the root's folder cannot be made; the failure shows up at
    // export.
    store.AdicionarVariavel("I", &i, 0);
    store.AdicionarVariavel("S", &s, std::string());
    try {
        store.ExportaControle("I");
        FAIL() << "no error";
    } catch (const ESaveDesktopError& error) {
        EXPECT_EQ(std::string(error.what()), std::string("SaveDesktop: Registro não pode ser salvo na pasta\n\r") +
                                                 TSaveDesktop::kDefaultRegDiretorio);
    }
    try {
        store.ExportaControle("S");
        // The same failure surfaces differently by type: an integer raises the store's own error
        // naming the key, while a string lets the ERegistryError naming the value through.
        FAIL() << "no error";
    } catch (const ERegistryError& error) {
        EXPECT_EQ(std::string(error.what()), "Failed to set data for 'S'");
    }
}

TEST_F(KeyStoreTest, RefusesAValueOfAnotherType)
{
    {
        TKeyStore keys;
        ASSERT_TRUE(keys.OpenKey(TSaveDesktop::kDefaultRegDiretorio, true));
        keys.WriteString("Text", "12");
        keys.WriteInteger("Number", 12);
    }
    struct TCase {
        const char* name;
        int kind;
    };
    // The text "12" is not converted although it looks like a number. A stored type that differs
    // is an error and does not lead to the default, unlike a missing value.
    const TCase cases[] = {{"Text", TCustomSaveDesktop::kInteger},
                           {"Text", TCustomSaveDesktop::kBoolean},
                           {"Text", TCustomSaveDesktop::kDouble},
                           {"Number", TCustomSaveDesktop::kString},
                           {"Number", TCustomSaveDesktop::kDouble}};
    for (const TCase& c : cases) {
        TSaveDesktop store;
        int i = 0;
        bool b = false;
        double d = 0;
        std::string s;
        // The type of the pointer picks the overload, and with it the kind that is asked for.
        try {
            if (c.kind == TCustomSaveDesktop::kInteger)
                store.AdicionarVariavel(c.name, &i, 0);
            else if (c.kind == TCustomSaveDesktop::kBoolean)
                store.AdicionarVariavel(c.name, &b, false);
            else if (c.kind == TCustomSaveDesktop::kDouble)
                store.AdicionarVariavel(c.name, &d, 0.0);
            else
                store.AdicionarVariavel(c.name, &s, std::string());
            // ADD_FAILURE records the problem and goes on, so the remaining rows are still tried;
            // FAIL would leave the test.
            ADD_FAILURE() << c.name << " kind " << c.kind << " read without error";
        } catch (const ERegistryError& error) {
            EXPECT_EQ(std::string(error.what()), std::string("Invalid data type for '") + c.name + "'");
        }
        // The registration stays.
        EXPECT_TRUE(store.ExisteVariavel(c.name));
    }
}

TEST_F(KeyStoreTest, ReadsAroundADamagedFile)
{
    CriarDiretorio(home.UserFolder());
    // The length is given because the text starts with a zero byte, at which a plain literal would
    // end. "Orphan" stands before any section and so belongs to no key. "[unclosed" opens no
    // section, so "Text" after it still counts under SaveDesktop.
    WriteBytes(UserFile(), std::string("\x00\xff garbage\n", 11) +
                               "\"Orphan\"=dword:00000001\n"
                               "[SOFTWARE\\Ambrelo\\SaveDesktop]\r\n"
                               "\"Good\"=dword:0000002a\r\n"
                               "\"BadHex\"=dword:xyz\n"
                               "\"Short\"=hex:00,01,02,03\n"
                               "\"Odd\"=hex:0\n"
                               "\"Open\"=\"never closed\n"
                               "no quotes=dword:00000001\n"
                               "[unclosed\n"
                               "\"Text\"=\"ok\"\n");
    TSaveDesktop store;
    int i = 0;
    double d = 0;
    std::string s;
    EXPECT_EQ(store.AdicionarVariavel("Good", &i, -1), 42);
    EXPECT_EQ(store.AdicionarVariavel("Text", &s, std::string()), "ok");
    // An entry that cannot be parsed counts as missing and gives the default. "Short" below
    // differs: it parses as four bytes and is then refused as a double.
    EXPECT_EQ(store.AdicionarVariavel("BadHex", &i, -1), -1);
    EXPECT_EQ(store.AdicionarVariavel("Open", &s, std::string("none")), "none");
    EXPECT_EQ(store.AdicionarVariavel("Orphan", &i, -1), -1);
    // A double must be exactly eight bytes.
    EXPECT_THROW(store.AdicionarVariavel("Short", &d, 0.0), ERegistryError);

    i = 7;
    // The variable i is registered under several names here, so exporting them all would write 7
    // to each; naming "Good" limits the write to one value.
    store.ExportaControle("Good");
    TSaveDesktop again;
    EXPECT_EQ(again.AdicionarVariavel("Good", &i, -1), 7);
    // The write must carry over the readable values around the damage.
    EXPECT_EQ(again.AdicionarVariavel("Text", &s, std::string()), "ok");
}

TEST_F(KeyStoreTest, TwoStoresWritingDifferentValuesDoNotUndoEachOther)
{
    TSaveDesktop first;
    TSaveDesktop second;
    int x = first.AdicionarVariavel("X", &x, 0);
    int y = second.AdicionarVariavel("Y", &y, 0);
    x = 1;
    y = 2;
    first.ExportaControles();
    second.ExportaControles();
    x = 3;
    // The first store exports again after the second has added Y. If it wrote back its own older
    // view of the file, Y would return to its earlier state, so an export has to merge into the
    // current contents.
    first.ExportaControles();
    TSaveDesktop third;
    int a = 0, b = 0;
    EXPECT_EQ(third.AdicionarVariavel("X", &a, -1), 3);
    EXPECT_EQ(third.AdicionarVariavel("Y", &b, -1), 2);
}

} // namespace
