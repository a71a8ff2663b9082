/*
 * Throws from a function whose name can be searched for, and checks that HandleAppException leaves
 * that name in the log when airlume.jdbg lies in bin and leaves it out otherwise.
 */
#include "support/FormFixture.h"

#include "diagnostics/StackTrace.h"

namespace {

// Kept out of line so that it has a stack frame of its own to be named.
[[gnu::noinline]] void ThrowFromAPlaceWithAName()
{
    throw std::runtime_error("boom");
}

TEST_F(TFormTest, UnhandledErrorIsLoggedAsAStackOnlyWithTheSwitchFile)
{
    struct TCase { bool switchFile; bool logged; };
    for (TCase c : {TCase{false, false}, TCase{true, true}}) {
        TfrmAirlume& f = MakeForm({"4"});
        f.Params().m_iInstance = 4;
        CriarDiretorio(dir.File("bin"));
        if (c.switchFile)
            std::ofstream(dir.File("bin/airlume.jdbg")) << "";
        SetStackTracking(true);
        try {
            ThrowFromAPlaceWithAName();
        } catch (const std::exception& e) {
            f.HandleAppException(&e);
        }
        SetStackTracking(false);
        const std::string log = Log(4);
        EXPECT_EQ(log.find("ThrowFromAPlaceWithAName") != std::string::npos, c.logged) << log;
        EXPECT_EQ(log.find("boom"), std::string::npos) << "the message itself is not written";
        TearDown();
        // Both cases write to log 4, so a leftover would mix the first case's lines into the
        // second.
        std::remove(LogFilePath("4").c_str());
    }
}

} // namespace
