/*
 * Tests ReadWholeFile and WriteWholeFile inside a fresh temporary folder per test. Reading must
 * accept only regular files, following links, up to a byte limit, and must report through
 * TReadFailure why nothing was read. Writing must create missing parent folders, replace the
 * target whole with the requested mode, and leave nothing else in the folder whether it succeeds
 * or fails. A threaded test checks that a reader running alongside repeated writes only ever sees
 * one complete version.
 */
#include "WholeFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace qrv {
namespace {

namespace fs = std::filesystem;

class WholeFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place with unique characters and creates the folder with
        // owner-only access; a null return fails SetUp and so the test.
        char name[] = "/tmp/qrv-wholefile-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        m_dir = name;
    }
    // Removes the folder with everything a test left in it, including links, pipes and the sparse
    // file.
    void TearDown() override { fs::remove_all(m_dir); }

    static void Put(const fs::path& path, const std::string& text)
    {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the next line runs.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    // Everything in the folder: a write leaves nothing of its own behind.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Set once in SetUp; every path a test uses lies below it.
    fs::path m_dir;
};

TEST_F(WholeFileTest, ReadsOnlyARegularFileUpToTheLimit)
{
    const fs::path file = m_dir / "file";
    using enum TReadFailure::TKind;
    const struct {
        const char* name;
        std::function<void()> make;
        std::optional<std::string> expected;
        TReadFailure::TKind failure = Missing; // when nothing is read
        // Byte limit per case, so "at the limit" writes exactly 8 bytes and "one byte over" 9; the
        // sparse case uses 4ull << 30 against a size of 8ull << 30.
        uint64_t limit = 8;
    } cases[] = {
        {"missing", [] {}, std::nullopt, Missing},
        {"empty", [&] { Put(file, ""); }, std::string()},
        {"at the limit", [&] { Put(file, "12345678"); }, std::string("12345678")},
        {"one byte over", [&] { Put(file, "123456789"); }, std::nullopt, TooLarge},
        {"a folder", [&] { fs::create_directory(file); }, std::nullopt, NotAFile},
        // Opening a pipe for reading once waited for a writer that never came.
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, std::nullopt, NotAFile},
        {"a link to a file", [&] { Put(m_dir / "target", "linked"); fs::create_symlink("target", file); },
         std::string("linked")},
        {"a link to nothing", [&] { fs::create_symlink("nowhere", file); }, std::nullopt, Missing},
        // Sparse: the size alone is refused, nothing is read.
        {"a file of 8 GB", [&] { Put(file, ""); fs::resize_file(file, 8ull << 30); }, std::nullopt, TooLarge,
         4ull << 30},
    };
    for (const auto& c : cases) {
        // Each case starts with nothing at the path, since make only creates and an earlier case
        // may have left a file, link, pipe or folder there.
        fs::remove_all(file);
        c.make();
        // Starts as Unreadable, a kind no case expects, so the check below only passes if
        // ReadWholeFile set the kind itself.
        TReadFailure failure{Unreadable, -1};
        EXPECT_EQ(ReadWholeFile(file, c.limit, &failure), c.expected) << c.name;
        // The failure kind is only compared when nothing was read.
        if (!c.expected) {
            EXPECT_EQ(failure.Kind, c.failure) << c.name;
        }
    }
}

TEST_F(WholeFileTest, WritesReplaceTheFileWholeWithTheModeAskedFor)
{
    const fs::path file = m_dir / "deeper" / "file";
    // This first write has to create the missing "deeper" folder.
    ASSERT_TRUE(WriteWholeFile(file, "first"));
    ASSERT_TRUE(WriteWholeFile(file, "second, longer", {.Mode = 0644, .Durable = false}));
    EXPECT_EQ(ReadWholeFile(file, 100), "second, longer");
    // An empty write must empty the file, not leave the earlier, longer contents behind.
    ASSERT_TRUE(WriteWholeFile(file, ""));
    EXPECT_EQ(ReadWholeFile(file, 100), "");
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
        << "no temporary file is left";

    const fs::path fresh = m_dir / "fresh";
    // With umask 022 the asked-for 0644 comes through unchanged; the previous mask is restored
    // right after.
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(WriteWholeFile(fresh, "x", {.Mode = 0644}));
    ::umask(mask);
    EXPECT_EQ(fs::status(fresh).permissions(), fs::perms(0644));
    // A write without options sets 0600 even over an existing 0644 file.
    ASSERT_TRUE(WriteWholeFile(fresh, "y"));
    EXPECT_EQ(fs::status(fresh).permissions(), fs::perms(0600)) << "the default keeps a file to its owner";
}

TEST_F(WholeFileTest, AFailedWriteLeavesTheOldFileAndNothingElse)
{
    Put(m_dir / "file", "old");
    Put(m_dir / "plain", "not a folder");
    // The folder cannot be made (a file stands there), and the target is a folder.
    fs::create_directory(m_dir / "folder");
    Put(m_dir / "folder" / "inside", "kept");
    // The three writes fail for different reasons: a file stands where a parent folder should be,
    // the target is a folder, and the path ends in an empty file name.
    EXPECT_FALSE(WriteWholeFile(m_dir / "plain" / "file", "new"));
    EXPECT_FALSE(WriteWholeFile(m_dir / "folder", "new"));
    EXPECT_FALSE(WriteWholeFile(m_dir / "", "new"));
    EXPECT_EQ(ReadWholeFile(m_dir / "file", 100), "old");
    EXPECT_EQ(ReadWholeFile(m_dir / "plain", 100), "not a folder");
    // Lists the whole top folder, so any temporary file left by a failed write would show up here.
    EXPECT_EQ(Names(), (std::vector<std::string>{"file", "folder", "plain"}));
}

// A reader meanwhile sees either the old file or the new one, never a mix or a part.
TEST_F(WholeFileTest, AReaderNeverSeesHalfAWrite)
{
    const fs::path file = m_dir / "file";
    // 1 MiB each so a write takes long enough to overlap the reads; the read limit 2 << 20 is
    // twice that size.
    const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
    ASSERT_TRUE(WriteWholeFile(file, a, {.Durable = false}));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 100; ++i)
            WriteWholeFile(file, i % 2 ? a : b, {.Durable = false});
        done = true;
    });
    int reads = 0, torn = 0;
    while (!done) {
        const auto text = ReadWholeFile(file, 2 << 20);
        ++reads;
        // A read counts as torn when it fails or returns anything but all a's or all b's.
        torn += !text || (*text != a && *text != b);
    }
    writer.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0);
    // After a hundred replacements only the file itself is left.
    EXPECT_EQ(Names(), std::vector<std::string>{"file"});
}

} // namespace
} // namespace qrv
