// The talkers' names, volumes, mutes and solos kept per recording.

#include "TalkerSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace qrv::talkers {
namespace {

namespace fs = std::filesystem;

class TalkerSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is only removed, not created, so a successful save below shows that
        // SaveTalkerSettings makes the folder itself.
        m_folder = (fs::temp_directory_path() / ("talker-settings-" + std::to_string(::getpid()))).string();
        fs::remove_all(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }
    std::string m_folder;
};

TEST_F(TalkerSettingsTest, KeptPerRecordingAndReadBackAsWritten)
{
    TTalkerSettings settings;
    // Channels index the map; a Korean name checks that non-ASCII text survives the round trip.
    settings[1] = {"김민수", 150, false, true};
    settings[7] = {"tab\there\nand line", 0, true, false};
    settings[200] = {"", 100, false, false}; // as it starts: not stored
    ASSERT_TRUE(SaveTalkerSettings(m_folder, "/rec/a.crd", settings));

    TTalkerSettings expected = settings;
    expected.erase(200);
    // The stored file is tab-separated lines, so tabs and line breaks in a name come back as
    // spaces.
    expected[7].Name = "tab here and line";
    EXPECT_EQ(LoadTalkerSettings(m_folder, "/rec/a.crd"), expected);
    EXPECT_TRUE(LoadTalkerSettings(m_folder, "/rec/b.crd").empty()) << "another recording has its own";

    // Reset: everyone back to the start removes the file.
    for (auto& [channel, s] : settings)
        s = {};
    ASSERT_TRUE(SaveTalkerSettings(m_folder, "/rec/a.crd", settings));
    EXPECT_TRUE(LoadTalkerSettings(m_folder, "/rec/a.crd").empty());
    // The file is gone and the folder remains, now empty.
    EXPECT_TRUE(fs::is_empty(m_folder));
}

TEST_F(TalkerSettingsTest, DamagedOrForeignFilesGiveOnlyWhatReads)
{
    TTalkerSettings one;
    one[3] = {"x", 50, false, false};
    ASSERT_TRUE(SaveTalkerSettings(m_folder, "/rec/a.crd", one));
    // The single file the save produced, whatever its name.
    const fs::path file = fs::directory_iterator(m_folder)->path();

    const std::pair<std::string, TTalkerSettings> cases[] = {
        {"path\t/rec/other.crd\n3\t50\t0\t0\tx\n", {}}, // a hash shared with another path
        {"path\t/rec/a.crd\n0\t50\t0\t0\tzero\n256\t1\t0\t0\tbig\n3x\t1\t0\t0\tjunk\nshort\n9\t999\t1\t1\tloud\n",
         {{9, {"loud", 200, true, true}}}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(LoadTalkerSettings(m_folder, "/rec/a.crd"), expected) << text;
    }
}

} // namespace
} // namespace qrv::talkers
