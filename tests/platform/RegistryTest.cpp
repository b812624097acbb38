/*
 * Tests TRegistry, a per-user key and value store kept in a text file in the .reg notation that
 * Windows tools export. Each fixture test gets its own config home, so RegistryFilePath and
 * RegistryFolder point into a fresh folder. The tests check that writes are visible at once to
 * other objects and that the file's exact text is correct. They also check that files written
 * elsewhere load, and that a corrupt file is moved aside while one that cannot be used is kept and
 * reported. Two processes writing at once are checked as well.
 */
#include "RegFile.h"
#include "ScopedConfigHome.h"
#include "TRegistry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace qrv;
using qrv::test::ScopedConfigHome;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const fs::path& path, const std::string& text)
{
    // Creates missing parent folders so that a file can be planted before any TRegistry has made
    // the folder.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Files in the registry's folder whose names start with `prefix`.
std::vector<fs::path> FilesStartingWith(const std::string& prefix)
{
    // Directory order is unspecified, so callers only count the matches or use a single one.
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(RegistryFolder()))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            found.push_back(entry.path());
    return found;
}

class RegistryTest : public ::testing::Test {
protected:
    ScopedConfigHome m_home;
};

// --- where the file lives --------------------------------------------------------------

TEST(RegistryLocation, FollowsXdgConfigHomeElseHomeConfig)
{
    // The file is <XDG_CONFIG_HOME>/QRV/registry.reg when that variable is absolute. An unset,
    // empty or relative value falls back to $HOME/.config.
    struct Case {
        const char* xdg; // null: unset
        const char* expected;
    };
    const Case cases[] = {
        {"/xdg/conf", "/xdg/conf/QRV/registry.reg"},
        {nullptr, "/home/ann/.config/QRV/registry.reg"},
        {"", "/home/ann/.config/QRV/registry.reg"},
        {"relative/conf", "/home/ann/.config/QRV/registry.reg"}, // not absolute: ignored
    };
    // This test has no fixture, so the previous environment is saved here and put back after the
    // loop.
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", "/home/ann", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        // A null entry unsets the variable rather than setting it to an empty string, since both
        // cases are tested.
        c.xdg ? setenv("XDG_CONFIG_HOME", c.xdg, 1) : unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(RegistryFilePath(), fs::path(c.expected));
    }
    oldXdg ? setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", savedHome.c_str(), 1);
}

// --- typed values ----------------------------------------------------------------------

TEST_F(RegistryTest, StringsAndNumbersReadBackFromTheFile)
{
    // These strings include an empty one, backslashes with quotes, non-ASCII UTF-8, one with
    // control characters and a four-byte UTF-8 sequence.
    const std::vector<std::string> strings = {
        "",
        "plain",
        R"(C:\talks\"quoted"\)",
        "\xED\x95\x9C\xEA\xB8\x80 \xE6\x97\xA5\xE6\x9C\xAC", // Korean and Japanese
        "two\nlines\tand a tab",                              // cannot be quoted
        "\xF0\x9F\x8E\xA5 outside the basic plane",
    };
    // The integer range's ends, INT32_MIN included, must survive the unsigned dword form in the
    // file.
    const std::vector<int32_t> numbers = {0, 1, 31, -1, INT32_MIN, INT32_MAX};
    {
        // The writer goes out of scope before the reader is made, so the values are read from the
        // file, not from the writer's object.
        TRegistry writer;
        ASSERT_TRUE(writer.OpenKey("Software\\QRV\\Test", true));
        for (size_t i = 0; i < strings.size(); ++i)
            ASSERT_TRUE(writer.WriteString("s" + std::to_string(i), strings[i]));
        for (size_t i = 0; i < numbers.size(); ++i)
            ASSERT_TRUE(writer.WriteInteger("n" + std::to_string(i), numbers[i]));
    }
    TRegistry reader;
    ASSERT_TRUE(reader.OpenKey("\\Software\\QRV\\Test", false));
    for (size_t i = 0; i < strings.size(); ++i) {
        SCOPED_TRACE(strings[i]);
        EXPECT_EQ(reader.ReadString("s" + std::to_string(i)), strings[i]);
    }
    for (size_t i = 0; i < numbers.size(); ++i) {
        SCOPED_TRACE(numbers[i]);
        EXPECT_EQ(reader.ReadInteger("n" + std::to_string(i)), numbers[i]);
    }
}

TEST_F(RegistryTest, FileUsesTheRegNotation)
{
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("Software\\QRV\\Player\\1.0", true));
    ASSERT_TRUE(registry.WriteString("FilePath", R"(C:\a "b"\)"));
    ASSERT_TRUE(registry.WriteInteger("Language", 31));
    ASSERT_TRUE(registry.WriteString("Lines", "a\nb"));
    // Each ancestor key gets its own bracketed section before its child. In quoted strings,
    // backslashes and quotes are escaped with a backslash. Integers are written as dword with
    // eight lower-case hex digits. A string that cannot be quoted is written as hex(1) bytes in
    // UTF-16LE, ending with a two-byte zero.
    EXPECT_EQ(ReadText(RegistryFilePath()),
              "Windows Registry Editor Version 5.00\n"
              "\n[HKEY_CURRENT_USER\\Software]\n"
              "\n[HKEY_CURRENT_USER\\Software\\QRV]\n"
              "\n[HKEY_CURRENT_USER\\Software\\QRV\\Player]\n"
              "\n[HKEY_CURRENT_USER\\Software\\QRV\\Player\\1.0]\n"
              "\"FilePath\"=\"C:\\\\a \\\"b\\\"\\\\\"\n"
              "\"Language\"=dword:0000001f\n"
              "\"Lines\"=hex(1):61,00,0a,00,62,00,00,00\n");
}

TEST_F(RegistryTest, StringStopsAtItsFirstZeroCharacter)
{
    TRegistry registry;
    // The 5-byte string with an embedded zero is built with its length, so the zero reaches
    // WriteString; only what comes before it is kept.
    ASSERT_TRUE(registry.WriteString("v", std::string("ab\0cd", 5)));
    EXPECT_EQ(registry.ReadString("v"), "ab");
}

TEST_F(RegistryTest, ValueOfAnotherTypeReadsAsMissing)
{
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("Software\\T", true));
    ASSERT_TRUE(registry.WriteString("Text", "12"));
    ASSERT_TRUE(registry.WriteInteger("Number", 12));
    // Reading with the wrong type gives nullopt, the same as a missing value; ValueExists ignores
    // type.
    EXPECT_EQ(registry.ReadInteger("Text"), std::nullopt);
    EXPECT_EQ(registry.ReadString("Number"), std::nullopt);
    EXPECT_TRUE(registry.ValueExists("Text"));
    EXPECT_TRUE(registry.ValueExists("Number"));
    EXPECT_EQ(registry.ReadInteger("Absent"), std::nullopt);
    EXPECT_FALSE(registry.ValueExists("Absent"));

    // Writing a value of the other type replaces it.
    ASSERT_TRUE(registry.WriteInteger("Text", 7));
    // The name now holds an integer only, so the string read fails.
    EXPECT_EQ(registry.ReadInteger("Text"), 7);
    EXPECT_EQ(registry.ReadString("Text"), std::nullopt);
}

TEST_F(RegistryTest, ValuesOfOtherTypesInTheFileAreKeptButNotRead)
{
    // The hex value runs on to a second line through a trailing backslash; hex(7) is a type the
    // reader does not interpret.
    WriteText(RegistryFilePath(), "Windows Registry Editor Version 5.00\n\n"
                                  "[HKEY_CURRENT_USER\\Software\\T]\n"
                                  "\"Blob\"=hex:01,02,03,\\\n  04,05\n"
                                  "\"Multi\"=hex(7):41,00,00,00,00,00\n");
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("Software\\T", false));
    EXPECT_TRUE(registry.ValueExists("Blob"));
    EXPECT_EQ(registry.ReadString("Blob"), std::nullopt);
    EXPECT_EQ(registry.ReadInteger("Blob"), std::nullopt);
    ASSERT_TRUE(registry.WriteInteger("Other", 1));
    const std::string text = ReadText(RegistryFilePath());
    // After any write, these values are written back in full, and the continued hex value is
    // joined into one line.
    EXPECT_NE(text.find("\"Blob\"=hex:01,02,03,04,05\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Multi\"=hex(7):41,00,00,00,00,00\n"), std::string::npos) << text;
}

// --- names -----------------------------------------------------------------------------

TEST_F(RegistryTest, KeysAndValueNamesIgnoreCaseAndKeepTheirWrittenCase)
{
    {
        TRegistry registry;
        // Key names compare case-insensitively, non-ASCII letters included, but keep the spelling
        // used when they were created.
        ASSERT_TRUE(registry.OpenKey("Software\\QRV\\Player\\\xC3\x84rger", true)); // "Ärger"
        ASSERT_TRUE(registry.WriteString("FilePath", "one"));
    }
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\qrv\\pLAYER\\\xC3\xA4RGER", false)); // "äRGER"
    EXPECT_EQ(registry.CurrentPath(), "HKEY_CURRENT_USER\\Software\\QRV\\Player\\\xC3\x84rger");
    EXPECT_EQ(registry.ReadString("FILEPATH"), "one");
    ASSERT_TRUE(registry.WriteString("filepath", "two"));
    // Writing under a name that differs only in case replaces the value and keeps the existing
    // spelling of the name.
    EXPECT_EQ(registry.GetValueNames(), std::vector<std::string>{"FilePath"});
    EXPECT_EQ(registry.ReadString("FilePath"), "two");

    // A child created through a differently spelt parent joins the parent as written first.
    ASSERT_TRUE(registry.OpenKey("\\software\\qrv\\Child", true));
    EXPECT_EQ(registry.CurrentPath(), "HKEY_CURRENT_USER\\Software\\QRV\\Child");
    const std::string text = ReadText(RegistryFilePath());
    // The new child is stored under the existing parents, so no second section with the lower-case
    // spelling appears.
    EXPECT_EQ(text.find("[HKEY_CURRENT_USER\\software]"), std::string::npos) << text;
    EXPECT_EQ(text.find("filepath"), std::string::npos) << text;
}

// --- keys ------------------------------------------------------------------------------

TEST_F(RegistryTest, OpenKeyCreatesOnlyWhenAsked)
{
    TRegistry registry;
    // A failed open leaves the object at the root and writes no file.
    EXPECT_FALSE(registry.OpenKey("Software\\QRV", false));
    EXPECT_FALSE(fs::exists(RegistryFilePath())) << "a failed open must not create the file";
    EXPECT_EQ(registry.CurrentPath(), "HKEY_CURRENT_USER");

    ASSERT_TRUE(registry.OpenKey("Software\\QRV", true));
    ASSERT_TRUE(registry.OpenKey("Player", true)); // relative to the current key
    EXPECT_EQ(registry.CurrentPath(), "HKEY_CURRENT_USER\\Software\\QRV\\Player");
    for (const char* key : {"\\Software", "\\Software\\QRV", "\\Software\\QRV\\Player"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(registry.KeyExists(key));
    }
    EXPECT_FALSE(registry.KeyExists("1.0"));
    EXPECT_FALSE(registry.KeyExists("\\Software\\QRV\\Player\\1.0"));
    EXPECT_EQ(registry.CurrentPath(), "HKEY_CURRENT_USER\\Software\\QRV\\Player");

    // CloseKey returns to the root, from which relative paths resolve again.
    registry.CloseKey();
    EXPECT_EQ(registry.CurrentPath(), "HKEY_CURRENT_USER");
    EXPECT_TRUE(registry.KeyExists("Software\\QRV"));
}

TEST_F(RegistryTest, MalformedKeyPathsAndNamesAreRefused)
{
    TRegistry registry;
    // An empty component (a doubled backslash) or a control character in a key path is refused
    // even when creation was asked for.
    for (const char* key : {"Software\\\\QRV", "Soft\nware", "Software\\Q\tRV"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(registry.OpenKey(key, true));
    }
    // A bad value name, or a value that is not valid UTF-8, is refused. Nothing is written, not
    // even the file.
    EXPECT_FALSE(registry.WriteString("bad\nname", "x"));
    EXPECT_FALSE(registry.WriteString("v", "not UTF-8 \xFF and a line\n"));
    EXPECT_FALSE(fs::exists(RegistryFilePath()));
}

TEST_F(RegistryTest, DeleteValueRemovesOnlyThatValue)
{
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("Software\\T", true));
    ASSERT_TRUE(registry.WriteString("a", "1"));
    ASSERT_TRUE(registry.WriteString("b", "2"));
    // Names match case-insensitively, so "A" deletes "a"; the second call finds nothing and
    // returns false.
    EXPECT_TRUE(registry.DeleteValue("A"));
    EXPECT_FALSE(registry.DeleteValue("a"));
    EXPECT_EQ(registry.GetValueNames(), std::vector<std::string>{"b"});
}

TEST_F(RegistryTest, ReadsSeeWritesOfOtherObjectsAtOnce)
{
    // Two objects on the same key see each other's writes with no reopen, so each read reflects
    // the file's current state.
    TRegistry first, second;
    ASSERT_TRUE(first.OpenKey("Software\\T", true));
    ASSERT_TRUE(second.OpenKey("Software\\T", false));
    ASSERT_TRUE(first.WriteInteger("n", 5));
    EXPECT_EQ(second.ReadInteger("n"), 5);
    ASSERT_TRUE(second.WriteInteger("n", 6));
    EXPECT_EQ(first.ReadInteger("n"), 6);
}

// --- files written elsewhere -----------------------------------------------------------

TEST_F(RegistryTest, AcceptsFilesAsWindowsToolsWriteThem)
{
    // Byte-order mark, CRLF line ends, comments, blank lines, a repeated section, a short
    // dword, upper-case hex digits, the unnamed value, a string as UTF-16LE bytes.
    WriteText(RegistryFilePath(),
              "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
              "; exported\r\n"
              "[HKEY_CURRENT_USER\\Software\\T]\r\n"
              "\"a\"=\"first\"\r\n"
              "@=\"default\"\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software\\T]\r\n"
              "\"a\"=\"second\"\r\n"
              "\"n\"=dword:1F\r\n"
              "\"w\"=hex(1):48,00,69,\\\r\n"
              "  00,00,00\r\n");
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("Software\\T", false));
    // A repeated section merges with the earlier one, and a later value of the same name replaces
    // the earlier one.
    EXPECT_EQ(registry.ReadString("a"), "second");
    // The unnamed value, written as @ in the file, is read with an empty name.
    EXPECT_EQ(registry.ReadString(""), "default");
    EXPECT_EQ(registry.ReadInteger("n"), 31);
    EXPECT_EQ(registry.ReadString("w"), "Hi");
    // A file that loads is not set aside.
    EXPECT_TRUE(FilesStartingWith("registry.reg.corrupt-").empty());
}

struct CorruptCase {
    const char* what;
    std::string text;
};

// gtest prints a parameter through this overload, so failures name the case.
void PrintTo(const CorruptCase& c, std::ostream* out) { *out << c.what; }

class CorruptFileTest : public RegistryTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptFileTest, IsKeptAsideAndTheRegistryStartsEmpty)
{
    const std::string text = GetParam().text;
    WriteText(RegistryFilePath(), text);

    // Loading a corrupt file moves it aside unchanged under a name beginning
    // registry.reg.corrupt-, and the registry starts empty with no file at the usual path.
    TRegistry registry;
    EXPECT_FALSE(registry.KeyExists("Software\\T"));
    EXPECT_FALSE(fs::exists(RegistryFilePath()));
    const std::vector<fs::path> aside = FilesStartingWith("registry.reg.corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadText(aside[0]), text);

    // Writing starts a new, sound file; the kept copy stays.
    ASSERT_TRUE(registry.OpenKey("Software\\T", true));
    ASSERT_TRUE(registry.WriteInteger("n", 1));
    // A new object reads back the fresh file, so it was written soundly; the earlier copy is not
    // touched.
    EXPECT_TRUE(TRegistry().KeyExists("Software\\T"));
    EXPECT_EQ(FilesStartingWith("registry.reg.corrupt-").size(), 1u);
}

const std::string Version = "Windows Registry Editor Version 5.00\n";
const std::string Section = "[HKEY_CURRENT_USER\\Software\\T]\n";

INSTANTIATE_TEST_SUITE_P(
    Registry, CorruptFileTest,
    ::testing::Values(CorruptCase{"binary garbage", std::string("\x00\x01\xFF\xFE garbage", 12)},
                      CorruptCase{"no version line", Section + "\"a\"=\"b\"\n"},
                      CorruptCase{"older version line", "REGEDIT4\n" + Section},
                      CorruptCase{"section not closed", Version + "[HKEY_CURRENT_USER\\T\n"},
                      CorruptCase{"empty key name", Version + "[HKEY_CURRENT_USER\\\\T]\n"},
                      CorruptCase{"value before any section", Version + "\"a\"=\"b\"\n"},
                      CorruptCase{"unknown escape", Version + Section + "\"a\"=\"C:\\t\"\n"},
                      CorruptCase{"string not closed", Version + Section + "\"a\"=\"open\n"},
                      CorruptCase{"text after the string", Version + Section + "\"a\"=\"b\" c\n"},
                      CorruptCase{"dword too long", Version + Section + "\"a\"=dword:123456789\n"},
                      CorruptCase{"dword not hex", Version + Section + "\"a\"=dword:12g4\n"},
                      CorruptCase{"hex byte too long", Version + Section + "\"a\"=hex:123\n"},
                      CorruptCase{"hex continued past the end", Version + Section + "\"a\"=hex:12,\\\n"},
                      CorruptCase{"deleted value", Version + Section + "\"a\"=-\n"},
                      CorruptCase{"deleted key", Version + "[-HKEY_CURRENT_USER\\Software\\T]\n"},
                      CorruptCase{"stray line", Version + Section + "a=b\n"}),
    [](const ::testing::TestParamInfo<CorruptCase>& param) {
        // gtest requires parameter names made only of letters, digits and underscores, so every
        // other character becomes '_'.
        std::string name;
        for (char c : std::string(param.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// Settings that cannot be used are kept as they are, never replaced by defaults on the
// next save, and the user is told why on standard error.
TEST_F(RegistryTest, FileThatCannotBeUsedIsKeptAndReported)
{
    const std::string sound = Version + Section + "\"a\"=\"b\"\n";
    struct Case {
        const char* Name;
        std::function<void(const fs::path&)> Make;
        const char* Said;
        fs::file_type Kept = fs::file_type::regular; // what stands at the name afterwards
    } const cases[] = {
        {"valid but larger than the limit",
         [&](const fs::path& file) {
             // A sound start, then a (sparse) tail past the limit.
             WriteText(file, sound);
             // truncate extends the file past RegistryMaxFileBytes without writing data. The file
             // stays sparse, and its start is still a valid file.
             ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(RegistryMaxFileBytes) + 1), 0);
         },
         "is larger than 16 MiB"},
        {"a folder in its place", [](const fs::path& file) { fs::create_directories(file / "inside"); },
         "is not a file", fs::file_type::directory},
        // Once a read that waited for a writer for ever.
        {"a pipe in its place",
         [](const fs::path& file) {
             fs::create_directories(file.parent_path());
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         },
         "is not a file", fs::file_type::fifo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets its own config home, so RegistryFilePath differs per case.
        ScopedConfigHome home;
        const fs::path file = RegistryFilePath();
        c.Make(file);
        const auto sizeBefore = fs::is_regular_file(file) ? fs::file_size(file) : 0;

        testing::internal::CaptureStderr();
        TRegistry registry;
        // None of the three calls succeeds, which also keeps the next save from overwriting the
        // kept file.
        EXPECT_FALSE(registry.KeyExists("Software\\T"));
        EXPECT_FALSE(registry.OpenKey("Software\\T", true));
        EXPECT_FALSE(registry.WriteString("a", "lost"));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("qrv: settings " + file.string() + ": " + c.Said), std::string::npos) << said;
        // The only newline is the last character, so the report is a single line however many
        // calls were made.
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "said once: " << said;

        EXPECT_TRUE(FilesStartingWith("registry.reg.corrupt-").empty()) << "not set aside";
        // symlink_status looks at what stands at the path itself, so the folder and the pipe are
        // checked as they are.
        EXPECT_EQ(fs::symlink_status(file).type(), c.Kept);
        if (fs::is_regular_file(file)) {
            // The file keeps its size and its valid start, so nothing was written over it.
            EXPECT_EQ(fs::file_size(file), sizeBefore);
            std::ifstream in(file, std::ios::binary);
            std::string start(sound.size(), '\0');
            in.read(start.data(), static_cast<std::streamsize>(start.size()));
            EXPECT_EQ(start, sound);
        }
    }
}

TEST_F(RegistryTest, SecondCorruptFileInTheSameSecondGetsItsOwnName)
{
    // Two corrupt files in quick succession are both kept, each under a different name.
    for (int i = 0; i < 2; ++i) {
        WriteText(RegistryFilePath(), "garbage " + std::to_string(i));
        EXPECT_FALSE(TRegistry().KeyExists("Software"));
    }
    EXPECT_EQ(FilesStartingWith("registry.reg.corrupt-").size(), 2u);
}

TEST_F(RegistryTest, UnreadableFileIsNeitherReplacedNorSetAside)
{
    // The superuser can read a mode-0 file, so the test would not reach the failure path.
    if (geteuid() == 0)
        GTEST_SKIP() << "file permissions do not bind the superuser";
    WriteText(RegistryFilePath(), Version + Section + "\"a\"=\"b\"\n");
    // The file is sound but cannot be opened. Opening and writing must both fail rather than
    // replace it with an empty registry.
    ASSERT_EQ(chmod(RegistryFilePath().c_str(), 0), 0);

    TRegistry registry;
    EXPECT_FALSE(registry.OpenKey("Software\\T", true));
    EXPECT_FALSE(registry.WriteString("a", "lost"));
    ASSERT_EQ(chmod(RegistryFilePath().c_str(), 0600), 0);
    EXPECT_EQ(ReadText(RegistryFilePath()), Version + Section + "\"a\"=\"b\"\n");
    EXPECT_TRUE(FilesStartingWith("registry.reg.corrupt-").empty());
}

// --- two processes ---------------------------------------------------------------------

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNoValue)
{
    constexpr int WritesEach = 200;
    // Each process writes its own 200 names plus a shared one, reading its own value back after
    // each step.
    const auto writeAll = [&](const char* prefix) {
        TRegistry registry;
        if (!registry.OpenKey("Software\\Race", true))
            return false;
        for (int i = 0; i < WritesEach; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%s%03d", prefix, i);
            if (!registry.WriteInteger(name, i) || !registry.WriteInteger("Shared", i))
                return false;
            // A torn file would read as corrupt and drop everything, the own value first.
            if (registry.ReadInteger(name) != i)
                return false;
        }
        return true;
    };

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
        _exit(writeAll("C") ? 0 : 1);
    const bool parentOk = writeAll("P");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(parentOk);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("Software\\Race", false));
    // 200 names from each process plus Shared. Every value survives, so neither process's save
    // overwrote the other's.
    EXPECT_EQ(registry.GetValueNames().size(), 2u * WritesEach + 1);
    for (const char* prefix : {"C", "P"})
        for (int i = 0; i < WritesEach; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%s%03d", prefix, i);
            ASSERT_EQ(registry.ReadInteger(name), i) << name;
        }
    // Both loops end by writing 199, so whichever process saved last, Shared is 199.
    EXPECT_EQ(registry.ReadInteger("Shared"), WritesEach - 1);
    EXPECT_TRUE(FilesStartingWith("registry.reg.corrupt-").empty());
    // No file starting with registry.reg.tmp- is left behind, and none was set aside as corrupt.
    EXPECT_TRUE(FilesStartingWith("registry.reg.tmp-").empty());
}

} // namespace
