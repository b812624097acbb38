// The resume positions: found only for the same file, the most recent 100 kept, forgotten
// at the end, and a damaged list read as far as it goes.

#include "ResumeStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

using namespace qrv;
namespace fs = std::filesystem;

namespace {

class ResumeStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place with a new, unique folder. The store creates cfg
        // inside it on its first save.
        std::string pattern = (fs::temp_directory_path() / "qrv-resume-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override { fs::remove_all(m_root); }

    TResumeKey Key(const std::string& name, uint64_t size = 1000, int64_t modified = 77)
    {
        // A key joins the path, the size and the modification time; the defaults let a test vary
        // one part at a time.
        return {(m_root / name).string(), size, modified};
    }
    size_t FilesInFolder() const
    {
        // Counts the entries in cfg, to check that a save leaves nothing beside the list.
        return static_cast<size_t>(std::distance(fs::directory_iterator(m_root / "cfg"), fs::directory_iterator()));
    }

    fs::path m_root;
};

} // namespace

TEST_F(ResumeStoreTest, APositionIsFoundOnlyForTheSameFile)
{
    TResumeStore store(m_root / "cfg" / "resume.txt");
    ASSERT_TRUE(store.Save(Key("a.crd"), {120, 61000}, true));
    struct Case {
        const char* name;
        TResumeKey key;
        bool found;
    } cases[] = {
        {"same path, size and time", Key("a.crd"), true},
        {"the file grew", Key("a.crd", 1001), false},
        {"the file was rewritten", Key("a.crd", 1000, 78), false},
        {"another path", Key("b.crd"), false},
        {"the path in another case", Key("A.crd"), false},
    };
    // All three parts of the key must match, and paths are compared case-sensitively.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = store.Find(c.key);
        ASSERT_EQ(found.has_value(), c.found);
        if (c.found) {
            EXPECT_EQ(*found, (TResumePosition{120, 61000}));
        }
    }
    // A new save replaces the old position; only the list itself is left in the folder.
    ASSERT_TRUE(store.Save(Key("a.crd"), {7, 500}, false));
    EXPECT_EQ(store.Find(Key("a.crd")), (TResumePosition{7, 500}));
    EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(ResumeStoreTest, KeepsTheHundredMostRecentlySavedAndForgetsOnRequest)
{
    TResumeStore store(m_root / "cfg" / "resume.txt");
    // One hundred saves fill the list exactly, from 0.crd to 99.crd.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(store.Save(Key(std::to_string(i) + ".crd"), {i, i * 10}, false));
    ASSERT_TRUE(store.Save(Key("0.crd"), {5, 50}, false)); // saved again: the most recent now
    ASSERT_TRUE(store.Save(Key("new.crd"), {1, 1}, false)); // the 101st: "1.crd" goes
    EXPECT_EQ(store.Find(Key("0.crd")), (TResumePosition{5, 50}));
    EXPECT_FALSE(store.Find(Key("1.crd")));
    EXPECT_EQ(store.Find(Key("2.crd")), (TResumePosition{2, 20}));
    EXPECT_TRUE(store.Find(Key("new.crd")));

    // Forget takes only the path, and forgetting a path that is not stored still reports success.
    ASSERT_TRUE(store.Forget(Key("2.crd").Path));
    EXPECT_FALSE(store.Find(Key("2.crd")));
    EXPECT_TRUE(store.Find(Key("3.crd")));
    EXPECT_TRUE(store.Forget(Key("never.crd").Path));
}

TEST_F(ResumeStoreTest, ADamagedListIsReadAsFarAsItGoesAndOddPathsAreKeptWhole)
{
    const fs::path file = m_root / "cfg" / "resume.txt";
    fs::create_directories(file.parent_path());
    const std::string good = Key("good.crd").Path;
    const std::string tabbed = Key("with\ttab.crd").Path;
    {
        std::ofstream out(file, std::ios::binary);
        // After the header line, each line holds the two position numbers, the size, the
        // modification time and the path, separated by tabs. The path is the rest of the line, so
        // a tab inside it is kept.
        out << "QRV resume 1\n"
            << "garbage\n"
            << "-1\t0\t1000\t77\t" << Key("negative.crd").Path << "\n"
            << "12x\t0\t1000\t77\t" << Key("letters.crd").Path << "\n"
            << "3\t4000\t1000\t77\t\n"
            << "9\t9000\t1000\t77\t" << good << "\n"
            << "4\t4000\t1000\t77\t" << tabbed << "\n"
            << "5\t5000\t1000"; // cut short by a crash of some other writer
    }
    TResumeStore store(file);
    EXPECT_EQ(store.Find(Key("good.crd")), (TResumePosition{9, 9000}));
    EXPECT_EQ(store.Find(Key("with\ttab.crd")), (TResumePosition{4, 4000}));
    // Lines with a negative or non-numeric number are skipped, and the lines after them still
    // load.
    EXPECT_FALSE(store.Find(Key("negative.crd")));
    EXPECT_FALSE(store.Find(Key("letters.crd")));

    // Save refuses a path containing a newline, since that entry would not fit on one line.
    EXPECT_FALSE(store.Save(Key("line\nbreak.crd"), {1, 1}, false)) << "a path that would split its line";
    EXPECT_FALSE(store.Find(Key("line\nbreak.crd")));

    // A file without the first line is no list at all.
    {
        std::ofstream out(file, std::ios::binary);
        out << "9\t9000\t1000\t77\t" << good << "\n";
    }
    // Without the first line, every entry in the file is ignored, even a well-formed one.
    EXPECT_FALSE(store.Find(Key("good.crd")));

    // No home folder: nothing is kept, nothing found.
    TResumeStore nowhere{fs::path()};
    // An empty path for the list makes every save fail and every lookup miss.
    EXPECT_FALSE(nowhere.Save(Key("good.crd"), {1, 1}, false));
    EXPECT_FALSE(nowhere.Find(Key("good.crd")));
}

TEST(ResumeKey, TakesSizeAndModificationTimeOfARegularFileOnly)
{
    const fs::path folder = fs::temp_directory_path();
    // Of gives no key for a folder or for a file that does not exist.
    EXPECT_FALSE(TResumeKey::Of(folder.string())) << "a folder";
    EXPECT_FALSE(TResumeKey::Of((folder / "qrv-no-such-file.crd").string()));
    const fs::path file = folder / ("qrv-resume-key-" + std::to_string(getpid()));
    {
        // The temporary ofstream closes at the end of the statement, so the file holds five bytes
        // before Of reads it.
        std::ofstream(file) << "12345";
    }
    const auto before = TResumeKey::Of(file.string());
    ASSERT_TRUE(before);
    EXPECT_EQ(before->Size, 5u);
    // Moving the modification time three seconds on keeps the size, so the two keys differ only in
    // time.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(3));
    const auto after = TResumeKey::Of(file.string());
    fs::remove(file);
    ASSERT_TRUE(after);
    EXPECT_NE(*before, *after) << "a changed modification time makes another key";
}
