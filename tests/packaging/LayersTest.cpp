// The folders stay in layers: a source includes only its own folder and the
// folders below it, and only app/ (with the tests) sees the main object, so
// no include circle forms between folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// From the bottom up, as CMakeLists.txt links them.
const std::vector<std::string> kLayers = {"diagnostics", "settings", "media", "runtime", "control",
                                          "forms",       "dialogs",  "app",   "tools"};

int Rank(const std::string& folder)
{
    for (size_t i = 0; i < kLayers.size(); ++i)
        if (kLayers[i] == folder)
            return static_cast<int>(i);
    return -1;
}

struct TInclude {
    std::string file;      // relative to the source tree
    std::string included;  // as written
};

std::vector<TInclude> IncludesBelow(const std::string& folder)
{
    static const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
    std::vector<TInclude> out;
    const fs::path root(AIRLUME_SOURCE_DIR);
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
            continue;
        std::ifstream in(entry.path());
        std::string line;
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_search(line, m, include))
                out.push_back({fs::relative(entry.path(), root).string(), m[1]});
    }
    return out;
}

TEST(Layers, EachFolderIncludesOnlyItselfAndTheFoldersBelow)
{
    for (const std::string& folder : kLayers) {
        for (const TInclude& inc : IncludesBelow(folder)) {
            const std::string top = inc.included.substr(0, inc.included.find('/'));
            if (inc.included.find('/') == std::string::npos || Rank(top) < 0)
                continue;  // a header beside the file, or a library's
            EXPECT_LE(Rank(top), Rank(folder)) << inc.file << " reaches up to " << inc.included;
        }
    }
}

TEST(Layers, OnlyAppSeesTheMainObject)
{
    for (const std::string& folder : kLayers) {
        if (folder == "app")
            continue;
        for (const TInclude& inc : IncludesBelow(folder))
            EXPECT_EQ(inc.included.find("TfrmAirlume.h"), std::string::npos) << inc.file;
    }
}

} // namespace
