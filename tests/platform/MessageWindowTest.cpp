/*
 * Checks TMessageWindow and PostMessage, which pass three 32-bit numbers as one datagram to a Unix
 * socket. Each window binds that socket at a path built from its handle inside a per-user runtime
 * folder. A test creates windows, posts to their handles and drains them with ReadAll, which goes
 * through ReadPending. Hand-made sockets play the part of other programs on either side. Forked
 * children cover posting from another process, sockets left by a dead process, and a destructor
 * run in a copy, while the fixture gives each test its own runtime folder.
 */
#include "RuntimeFolder.h"
#include "ScopedEnv.h"
#include "ScopedRuntimeDir.h"
#include "TMessageWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace qrv {
namespace {

using Message = std::tuple<uint32_t, uint32_t, uint32_t>;

std::vector<Message> ReadAll(TMessageWindow& window)
{
    std::vector<Message> messages;
    // The callback may run any number of times, zero included, so an empty result means nothing
    // was queued.
    window.ReadPending([&](uint32_t m, uint32_t w, uint32_t l) { messages.emplace_back(m, w, l); });
    return messages;
}

sockaddr_un AddressOf(const std::string& path)
{
    // Value-initialised and copied with at most size-1 characters, so sun_path always ends in a
    // zero byte. A longer path is cut short here, which these tests never rely on.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// Sends raw bytes to a window's socket, as a tool that does not use PostMessage would.
void SendRaw(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // An unbound datagram socket is enough to send; each sendto is one datagram, so the byte
    // vector arrives as one message of exactly that size, empty included.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    const sockaddr_un address = AddressOf(path);
    // The whole vector must go out in one call; a short count fails the test.
    EXPECT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Forks a child that runs `body` and exits with its answer (0 = fine).
template <typename Body>
pid_t Fork(Body body)
{
    // The child leaves through _exit, so no destructors, atexit handlers or gtest teardown run in
    // it. Objects the child inherits, such as a window, are left alone unless body destroys them
    // itself.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    // The parent gets the child's pid, or -1 if fork failed; WaitExit then reports -1.
    return pid;
}

int WaitExit(pid_t pid)
{
    // Returns the child's exit code, or -1 when it did not exit normally (for example, it was
    // killed by a signal).
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class MessageWindowTest : public ::testing::Test {
protected:
    test::ScopedRuntimeDir m_runtime;
};

// Two live windows each receive only what was posted to their own handle, in posting order, with
// all 32 bits of each field kept.
TEST_F(MessageWindowTest, PostsReachTheAddressedWindowOnly)
{
    TMessageWindow first;
    TMessageWindow second;
    ASSERT_TRUE(first.IsValid());
    ASSERT_TRUE(second.IsValid());
    EXPECT_TRUE(PostMessage(second.Handle(), 34049, 0xFFFFFFFFu, 0x80000001u));
    EXPECT_TRUE(PostMessage(second.Handle(), 24024, 7, 0));
    EXPECT_TRUE(PostMessage(first.Handle(), 1, 2, 3));
    EXPECT_EQ(ReadAll(second), (std::vector<Message>{{34049, 0xFFFFFFFFu, 0x80000001u}, {24024, 7, 0}}));
    EXPECT_EQ(ReadAll(first), (std::vector<Message>{{1, 2, 3}}));
    EXPECT_TRUE(ReadAll(first).empty());
}

TEST_F(MessageWindowTest, SocketIsInTheRuntimeFolderAndCarriesTwelveLittleEndianBytes)
{
    TMessageWindow window;
    ASSERT_TRUE(window.IsValid());
    // The socket path is <runtime folder>/qrv/wnd-<decimal handle>, and the qrv folder is created
    // private to the owner.
    EXPECT_EQ(window.Path(), (m_runtime.Path() / "qrv" / ("wnd-" + std::to_string(window.Handle()))).string());
    struct stat st{};
    ASSERT_EQ(::stat((m_runtime.Path() / "qrv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // What another program would write by hand.
    SendRaw(window.Path(), {0x02, 0x85, 0, 0, 0x78, 0x56, 0x34, 0x12, 0xFF, 0, 0, 0x80});
    // Twelve bytes make three 32-bit fields, least significant byte first, in the order of
    // PostMessage's three arguments.
    EXPECT_EQ(ReadAll(window), (std::vector<Message>{{34050, 0x12345678u, 0x800000FFu}}));

    // What PostMessage writes, read off a socket bound by hand at a handle's path.
    const uint32_t handle = 1234567;
    // No window exists for this handle; binding a plain socket at its path is enough for
    // PostMessage to deliver there.
    const std::string path = MessageWindowPath(handle);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    const sockaddr_un address = AddressOf(path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(PostMessage(handle, 33871, 0x01020304u, 0xA0B0C0D0u));
    uint8_t bytes[32];
    // MSG_DONTWAIT requires the datagram to be queued already when PostMessage returns. The
    // 32-byte buffer would reveal a datagram longer than 12 bytes.
    ASSERT_EQ(::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT), 12);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 12),
              (std::vector<uint8_t>{0x4F, 0x84, 0, 0, 0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0}));
    ::close(fd);
    ::unlink(path.c_str());
}

// The child posts 2000 messages while the parent drains them, so ordering and completeness are
// checked across processes under back-pressure.
TEST_F(MessageWindowTest, AnotherProcessCanPostABurstWithoutLosingMessages)
{
    // The system queues only a handful of datagrams per socket; a burst far larger than that
    // must still arrive whole and in order while the receiver keeps reading.
    constexpr uint32_t Count = 2000;
    TMessageWindow window;
    ASSERT_TRUE(window.IsValid());
    const uint32_t handle = window.Handle();
    // The child copies the window object but leaves through _exit, so its copy's destructor never
    // runs.
    const pid_t child = Fork([&] {
        for (uint32_t i = 0; i < Count; ++i) {
            // The fifth argument is passed only here; with it each post may wait, which lets the
            // burst outlast the socket's small queue. ~i fills the high bits so that every bit of
            // the last field is checked.
            if (!PostMessage(handle, 24024, i, ~i, 2000)) {
                return 1;
            }
        }
        return 0;
    });
    std::vector<Message> received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // poll's 100 ms timeout keeps the loop checking the deadline even if no wake-up comes; the
    // 10-second deadline ends a stuck run, and the size check then fails.
    while (received.size() < Count && std::chrono::steady_clock::now() < deadline) {
        pollfd p{window.Fd(), POLLIN, 0};
        ::poll(&p, 1, 100);
        for (const Message& m : ReadAll(window)) {
            received.push_back(m);
        }
    }
    EXPECT_EQ(WaitExit(child), 0);
    ASSERT_EQ(received.size(), Count);
    for (uint32_t i = 0; i < Count; ++i) {
        ASSERT_EQ(received[i], Message(24024, i, ~i)) << "message " << i;
    }
}

TEST_F(MessageWindowTest, PostingToNoWindowFailsQuietlyAndAtOnce)
{
    TMessageWindow window;
    ASSERT_TRUE(window.IsValid());
    // The next handle after this window's, wrapping to 1 at MaxWindowHandle. No socket exists
    // there because the fixture's folder is fresh.
    const uint32_t unused = window.Handle() == MaxWindowHandle ? 1 : window.Handle() + 1;
    struct Case {
        const char* name;
        uint32_t handle;
    } const cases[] = {
        {"no socket for the handle", unused},
        {"handle 0", 0},
        {"beyond 31 bits", 0x80000000u | window.Handle()},
        {"all ones (-1 to the mixer)", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fails at once rather than waiting for room (20 ms): the quickest of a few tries
        // tells, whatever else the machine is doing.
        auto quickest = std::chrono::steady_clock::duration::max();
        // Each case is timed five times, and only the fastest run is compared with 15 ms, so one
        // slow run on a busy machine does not fail the test.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(PostMessage(c.handle, 1, 2, 3));
            quickest = std::min(quickest, std::chrono::steady_clock::now() - start);
        }
        EXPECT_LT(quickest, std::chrono::milliseconds(15));
    }
    // None of the failed posts reached the live window, not even the one that only differs from
    // its handle in bit 31.
    EXPECT_TRUE(ReadAll(window).empty());

    // A window that is gone: its file is removed and posting fails the same way.
    auto gone = std::make_unique<TMessageWindow>();
    const uint32_t goneHandle = gone->Handle();
    const std::string gonePath = gone->Path();
    // The destructor removes the socket file, so a later post finds nothing at the path and fails.
    gone.reset();
    EXPECT_FALSE(std::filesystem::exists(gonePath));
    EXPECT_FALSE(PostMessage(goneHandle, 1, 2, 3));
}

// Only datagrams of exactly twelve bytes count. Shorter, longer and empty ones are discarded
// without disturbing the queue, so the valid datagram sent after them is the only message read.
TEST_F(MessageWindowTest, DatagramsOfTheWrongSizeAreDropped)
{
    TMessageWindow window;
    ASSERT_TRUE(window.IsValid());
    const std::vector<std::vector<uint8_t>> malformed = {
        {},
        std::vector<uint8_t>(11, 0x41),
        std::vector<uint8_t>(13, 0x42),
        std::vector<uint8_t>(24, 0x43), // two messages glued together
        std::vector<uint8_t>(100, 0x44),
    };
    for (const auto& bytes : malformed) {
        SendRaw(window.Path(), bytes);
    }
    SendRaw(window.Path(), {9, 0, 0, 0, 8, 0, 0, 0, 7, 0, 0, 0});
    EXPECT_EQ(ReadAll(window), (std::vector<Message>{{9, 8, 7}}));
}

// 200 windows alive at once each get a distinct handle in 1..MaxWindowHandle; all are kept alive
// so that no handle can be freed and reused.
TEST_F(MessageWindowTest, HandlesAreUniquePositive31BitNumbers)
{
    std::vector<std::unique_ptr<TMessageWindow>> windows;
    std::set<uint32_t> handles;
    for (int i = 0; i < 200; ++i) {
        windows.push_back(std::make_unique<TMessageWindow>());
        const uint32_t handle = windows.back()->Handle();
        ASSERT_GE(handle, 1u);
        ASSERT_LE(handle, MaxWindowHandle);
        handles.insert(handle);
    }
    EXPECT_EQ(handles.size(), windows.size());

    // A handle in use by a live window is never taken over, even when asked for.
    TMessageWindow copy(windows.front()->Handle());
    EXPECT_FALSE(copy.IsValid());
    EXPECT_TRUE(PostMessage(windows.front()->Handle(), 5, 6, 7));
    EXPECT_EQ(ReadAll(*windows.front()), (std::vector<Message>{{5, 6, 7}}));
}

TEST_F(MessageWindowTest, StaleSocketOfADeadProcessIsReplaced)
{
    const uint32_t handle = 424242;
    // The qrv folder is made by hand, private, because the child binds before any TMessageWindow
    // has created it.
    ASSERT_TRUE(std::filesystem::create_directories(m_runtime.Path() / "qrv"));
    ::chmod((m_runtime.Path() / "qrv").c_str(), 0700);
    // A child binds the handle's socket and dies without removing it.
    const pid_t child = Fork([&] {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        const sockaddr_un address = AddressOf(MessageWindowPath(handle));
        // The child exits without unlinking, so the socket file stays with nobody reading it.
        return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : 1;
    });
    ASSERT_EQ(WaitExit(child), 0);
    ASSERT_TRUE(std::filesystem::exists(MessageWindowPath(handle)));
    // A socket file with no live owner refuses datagrams, so posting to it fails.
    EXPECT_FALSE(PostMessage(handle, 1, 1, 1));

    // Asking for that handle explicitly replaces the stale file, and posts then reach the new
    // window.
    TMessageWindow window(handle);
    ASSERT_TRUE(window.IsValid());
    EXPECT_TRUE(PostMessage(handle, 1, 2, 3));
    EXPECT_EQ(ReadAll(window), (std::vector<Message>{{1, 2, 3}}));
}

TEST_F(MessageWindowTest, AForkedChildThatDropsItsCopyLeavesTheWindowInPlace)
{
    auto window = std::make_unique<TMessageWindow>();
    ASSERT_TRUE(window->IsValid());
    const pid_t child = Fork([&] {
        // The destructor runs in the child only. The parent's window must still receive
        // afterwards, so the child's cleanup must not remove the socket file.
        window.reset(); // a child that cleans up (for example before exec) runs the destructor
        return 0;
    });
    ASSERT_EQ(WaitExit(child), 0);
    EXPECT_TRUE(PostMessage(window->Handle(), 3, 2, 1));
    EXPECT_EQ(ReadAll(*window), (std::vector<Message>{{3, 2, 1}}));
}

TEST_F(MessageWindowTest, RuntimeFolderRules)
{
    // Last-resort folder, named after the real user id, used when the cache path would not fit in
    // a socket address.
    const std::string tmp = "/tmp/qrv-" + std::to_string(::getuid());
    const std::string longHome = "/home/" + std::string(100, 'h');
    struct Case {
        const char* name;
        std::optional<std::string> runtimeDir;
        std::optional<std::string> cacheHome;
        std::optional<std::string> home;
        std::string folder;
    } const cases[] = {
        {"XDG_RUNTIME_DIR set", "/run/user/1000", "/c", "/h", "/run/user/1000/qrv"},
        {"trailing slashes", "/run/user/1000//", "/c", "/h", "/run/user/1000/qrv"},
        {"unset: the cache folder", std::nullopt, "/home/u/.cache", "/h", "/home/u/.cache/qrv/run"},
        {"empty", "", "/home/u/.cache/", "/h", "/home/u/.cache/qrv/run"},
        {"relative paths are ignored", "run/user", "cache", "/home/u", "/home/u/.cache/qrv/run"},
        {"no cache folder set: the home's", std::nullopt, std::nullopt, "/home/u/", "/home/u/.cache/qrv/run"},
        {"a cache path too long for a socket address", std::nullopt, std::nullopt, longHome, tmp},
    };
    // Order of choice: an absolute XDG_RUNTIME_DIR gives <dir>/qrv. Otherwise an absolute
    // XDG_CACHE_HOME gives <cache>/qrv/run, else $HOME/.cache/qrv/run. Trailing slashes are
    // dropped, and empty or relative values are ignored. With HOME a 105-character path, the cache
    // folder plus a socket name is too long, so /tmp/qrv-<uid> is used.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null value unsets the variable for this case; each ScopedEnv holds its variable only
        // until the end of the loop body.
        test::ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtimeDir ? c.runtimeDir->c_str() : nullptr);
        test::ScopedEnv cache("XDG_CACHE_HOME", c.cacheHome ? c.cacheHome->c_str() : nullptr);
        test::ScopedEnv home("HOME", c.home ? c.home->c_str() : nullptr);
        EXPECT_EQ(QrvRuntimeFolder(), c.folder);
        EXPECT_EQ(MessageWindowPath(77), c.folder + "/wnd-77");
    }
}

// Without XDG_RUNTIME_DIR the folder is the user's own: another user who made
// /tmp/qrv-<uid> first (only root can stage that here) takes nothing away.
TEST_F(MessageWindowTest, WithoutRuntimeDirAnotherUsersTmpFolderDoesNotMatter)
{
    // Making a folder owned by another user needs root, so the test is skipped for other users.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder owned by another user";
    const std::filesystem::path squatted = "/tmp/qrv-" + std::to_string(::getuid());
    // Only a folder this test created is chowned and removed afterwards; one that already existed
    // is left as it was.
    const bool staged = !std::filesystem::exists(squatted);
    if (staged) {
        std::filesystem::create_directory(squatted);
        ASSERT_EQ(::chown(squatted.c_str(), 65534, 65534), 0);
    }
    const std::filesystem::path cache = m_runtime.Path() / "cache";
    {
        test::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
        test::ScopedEnv cacheHome("XDG_CACHE_HOME", cache.string());
        TMessageWindow window;
        ASSERT_TRUE(window.IsValid());
        // With XDG_CACHE_HOME set, the cache path is used and the squatted /tmp folder is never
        // considered.
        EXPECT_EQ(std::filesystem::path(MessageWindowPath(window.Handle())).parent_path(), cache / "qrv" / "run");
        EXPECT_TRUE(PostMessage(window.Handle(), 5, 6, 7));
        EXPECT_EQ(ReadAll(window), (std::vector<Message>{{5, 6, 7}}));
        struct stat st{};
        ASSERT_EQ(::stat((cache / "qrv").c_str(), &st), 0);
        // Folders created along the way, not just the final one, are made private.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "folders made on the way are private too";
    }
    if (staged)
        std::filesystem::remove(squatted);
}

TEST_F(MessageWindowTest, UnsafeOrUnusableFolderGivesNoWindow)
{
    const std::filesystem::path folder = m_runtime.Path() / "qrv";

    // Rights for group and others are taken away from our own folder.
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    {
        TMessageWindow window;
        EXPECT_TRUE(window.IsValid());
        struct stat st{};
        ::stat(folder.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    std::filesystem::remove_all(folder);

    // A symbolic link in its place (someone else's folder, perhaps) is not followed.
    const std::filesystem::path elsewhere = m_runtime.Path() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    // qrv becomes a symbolic link to another folder; window creation must fail and leave nothing
    // in the target.
    std::filesystem::create_directory_symlink(elsewhere, folder);
    EXPECT_FALSE(TMessageWindow().IsValid());
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    std::filesystem::remove(folder);

    // A folder of another user (only root can make one here).
    if (::geteuid() == 0) {
        std::filesystem::create_directory(folder);
        // A folder owned by another user is refused even though it exists and is reachable.
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(TMessageWindow().IsValid());
        std::filesystem::remove(folder);
    }

    // A path too long for a socket address is refused, never cut short.
    const std::string longDir = m_runtime.Path().string() + "/" + std::string(120, 'd');
    std::filesystem::create_directory(longDir);
    ::setenv("XDG_RUNTIME_DIR", longDir.c_str(), 1);
    EXPECT_FALSE(TMessageWindow().IsValid());
    EXPECT_FALSE(PostMessage(1, 1, 1, 1));
}

} // namespace
} // namespace qrv
