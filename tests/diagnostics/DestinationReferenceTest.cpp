// A destination given by reference ("@/path"): what is read from the file,
// and what a file that cannot be used gives.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "diagnostics/DestinationReference.h"
#include "support/TempDir.h"

namespace {

// The stream is a temporary that closes at the end of the statement, so the content is written out
// before the caller reads the file. Opening it truncates, which lets the tables reuse one file
// name without leftovers from a longer row. A failed write is not reported here.
void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

TEST(DestinationReference, ReadsTheFirstLineWithoutItsTrailingBlanks)
{
    const std::string key = "rtmp://127.0.0.1:1935/live/KEY";
    // Exactly the limit in bytes is accepted with or without a line feed, so the line end does not
    // count towards the size.
    const std::string longest(kDestinationReferenceMaxBytes, 'a');
    // Only the end of the line is trimmed: " \t\r" before the line feed goes, while leading and
    // inner blanks stay because they may belong to a path. A byte-order mark is dropped from the
    // front, and anything after the first line is ignored.
    const struct {
        const char* name;
        std::string content;
        std::string destination;
    } cases[] = {
        {"line feed", key + "\n", key},
        {"no line end", key, key},
        {"CR LF and a second line", key + " \t\r\nrtmp://other/live/x\n", key},
        {"byte-order mark", "\xEF\xBB\xBF" + key + "\n", key},
        {"leading blanks kept", "  /srv/airlume\n", "  /srv/airlume"},
        {"blanks inside kept", "/srv/air lume/a b \n", "/srv/air lume/a b"},
        {"several outputs", "rtmp://a/live/k1|[f=flv]rtmp://b/live/k2\n", "rtmp://a/live/k1|[f=flv]rtmp://b/live/k2"},
        {"at the size limit", longest + "\n", longest},
        {"at the size limit, no line end", longest, longest},
    };
    TTempDir dir("airlume-dest");
    for (const auto& c : cases) {
        WriteFile(dir.File("dest"), c.content);
        std::string destination, error;
        EXPECT_TRUE(ReadDestinationReference(dir.File("dest"), destination, error)) << c.name << ": " << error;
        EXPECT_EQ(destination, c.destination) << c.name;
    }
}

TEST(DestinationReference, RefusesAFileThatHoldsNoDestination)
{
    // A usable second line does not rescue an empty first one. The NUL row passes its length, 19,
    // because a string built from the bare literal would end at the NUL and lose the very byte
    // under test. The expected text "65536" also ties the message to the value of
    // kDestinationReferenceMaxBytes.
    const struct {
        const char* name;
        std::string content;
        const char* reason;
    } cases[] = {
        {"empty", "", "holds no destination"},
        {"empty first line", "\nrtmp://127.0.0.1/live/key\n", "holds no destination"},
        {"blanks only", " \t \r\n", "holds no destination"},
        {"NUL byte", std::string("rtmp://a/live/k\0ey\n", 19), "NUL byte"},
        {"too long", std::string(kDestinationReferenceMaxBytes + 1, 'a') + "\n", "longer than 65536 bytes"},
        {"too long, no line end", std::string(kDestinationReferenceMaxBytes + 1, 'a'), "longer than 65536 bytes"},
    };
    TTempDir dir("airlume-dest");
    for (const auto& c : cases) {
        WriteFile(dir.File("dest"), c.content);
        // A refusal must not touch the output, which the comparison with "unchanged" below
        // confirms.
        std::string destination = "unchanged", error;
        EXPECT_FALSE(ReadDestinationReference(dir.File("dest"), destination, error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(destination, "unchanged") << c.name;
    }
}

TEST(DestinationReference, RefusesWhatIsNoRegularFileWithoutWaitingOnIt)
{
    TTempDir dir("airlume-dest");
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0700), 0);
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero never ends and never
    // yields a line feed. The kind of file therefore has to decide the outcome, not an attempt to
    // read a line from it.
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir.File("missing"), "No such file or directory"},
        {dir.File("fifo"), "it is a FIFO, not a file"},  // nobody writes into it: opening must not block
        {dir.File("folder"), "it is a folder, not a file"},
        {"/dev/zero", "it is a device, not a file"},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        std::string destination, error;
        EXPECT_FALSE(ReadDestinationReference(c.path, destination, error)) << c.path;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
        // The steady clock is not moved by changes to the system time, so the one-second limit
        // measures the call itself.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.path;
    }
}

TEST(DestinationReference, FollowsALinkAsAMountedSecretIs)
{
    // Kubernetes mounts a Secret's keys as links into a hidden, swapped folder.
    TTempDir dir("airlume-dest");
    // "..data" is an ordinary folder name that begins with two dots, not a step to the parent.
    ASSERT_EQ(mkdir(dir.File("..data").c_str(), 0700), 0);
    WriteFile(dir.File("..data/destination"), "rtmp://127.0.0.1/live/key\n");
    // The relative target is resolved from the folder that holds the link. The check for a regular
    // file has to look at what the link leads to, since the link itself is not one.
    ASSERT_EQ(symlink("..data/destination", dir.File("destination").c_str()), 0);
    std::string destination, error;
    EXPECT_TRUE(ReadDestinationReference(dir.File("destination"), destination, error)) << error;
    EXPECT_EQ(destination, "rtmp://127.0.0.1/live/key");
}

// The at sign counts only as the very first character. The row with a blank before it names a file
// that does exist, so reading it by mistake would give a different destination; instead the
// parameter comes back unchanged, blank included.
TEST(DestinationParameter, OnlyALeadingAtIsAReference)
{
    TTempDir dir("airlume-dest");
    WriteFile(dir.File("dest"), "rtmp://127.0.0.1/live/fromfile\n");
    const struct {
        std::string parameter;
        std::string destination;
    } cases[] = {
        {"rtmp://127.0.0.1/live/key", "rtmp://127.0.0.1/live/key"},
        {"rtmp://user@127.0.0.1/live/key", "rtmp://user@127.0.0.1/live/key"},
        {" @" + dir.File("dest"), " @" + dir.File("dest")},
        {"", ""},
        {"@" + dir.File("dest"), "rtmp://127.0.0.1/live/fromfile"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> reported;
        EXPECT_EQ(ResolveDestinationParameter(c.parameter, [&](const std::string& l) { reported.push_back(l); }),
                  c.destination)
            << c.parameter;
        // Both a plain parameter and a successful read must stay silent; the callback is kept for
        // failures.
        EXPECT_TRUE(reported.empty()) << c.parameter;
    }
}

TEST(DestinationParameter, AFileThatCannotBeUsedGivesNoDestinationAndNamesTheFile)
{
    TTempDir dir("airlume-dest");
    WriteFile(dir.File("empty"), "");
    // The caller gets an empty destination and one complete line for the log. A lone "@" has its
    // own wording because there is no path to name.
    const struct {
        std::string parameter;
        std::string line;
    } cases[] = {
        {"@" + dir.File("missing"), "Destination file not read: " + dir.File("missing") + ": No such file or directory"},
        {"@" + dir.File("empty"), "Destination file not read: " + dir.File("empty") + ": its first line holds no destination"},
        {"@", "Destination file not read: \"@\" names no file"},
        // A name from the command line cannot start a log line of its own.
        {"@" + dir.File("a\nb"), "Destination file not read: " + dir.File("a b") + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> reported;
        EXPECT_EQ(ResolveDestinationParameter(c.parameter, [&](const std::string& l) { reported.push_back(l); }), "")
            << c.parameter;
        // This has to stop the test on a mismatch, because the next line indexes the first entry.
        ASSERT_EQ(reported.size(), 1u) << c.parameter;
        EXPECT_EQ(reported[0], c.line);
    }
}

} // namespace
