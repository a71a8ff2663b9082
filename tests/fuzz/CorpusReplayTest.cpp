// Every seed and every input the fuzzers once crashed on, fed again through
// its reader as an ordinary test: no open-ended fuzzing, but no regression.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/FuzzEntries.h"

namespace {

TEST(CorpusReplay, EveryCorpusFileGoesThroughItsReaderCleanly)
{
    const std::filesystem::path corpora = std::filesystem::path(AIRLUME_SOURCE_DIR) / "fuzz" / "corpus";
    int files = 0;
    for (const auto& folder : std::filesystem::directory_iterator(corpora)) {
        const TFuzzEntry entry = FuzzEntry(folder.path().filename().string());
        ASSERT_NE(entry, nullptr) << "no entry for corpus " << folder.path();
        for (const auto& file : std::filesystem::directory_iterator(folder.path())) {
            std::ifstream in(file.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            SCOPED_TRACE(file.path().string());
            entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++files;
        }
    }
    EXPECT_GT(files, 0);
}

} // namespace
