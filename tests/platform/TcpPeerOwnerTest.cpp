/*
 * Tests the lookup of the user who owns a TCP socket, first against fixed text tables in the
 * kernel's TCP socket table layout, then against live loopback connections.
 * FindTcpSocketOwnerInTable takes a table, a local and a remote endpoint and returns the matching
 * row's uid or nullopt. FindTcpSocketOwner and FindTcpPeerOwner are run on real sockets built by
 * ListenOnLoopback, ConnectTo and accept, with PortOf reading back the ports the kernel chose. The
 * last test needs root: it forks a child that switches to another uid and connects, and a pipe
 * makes the parent look only after that connect has returned.
 */
#include "TcpPeerOwner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <bit>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qrv {
namespace {

TTcpEndpoint Loopback(uint16_t port, uint8_t last = 1)
{
    return TTcpEndpoint::FromIPv4({127, 0, 0, last}, port);
}

// A table as the kernel prints it on a little-endian machine.
constexpr const char* Table =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 11 1 0 100 0 0 10 0\n"
    "   1: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001        0 12 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 13 1 0 20 4 30 10 -1\n"
    "   3: 0100007F:C351 0100007F:1F90 06 00000000:00000000 03:00001770 00000000     0        0 0 3 0\n"
    "   4: 0200007F:C352 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  2002        0 14 1 0\n"
    "   5: garbage\n"
    "   6: 0100007F:C353 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  notanumber 0 15\n"
    "   7: 0100007F:C354 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  3003";

// The row with uid 4004 is to be found through IPv4 endpoints and the row with uid 5005 through
// IPv6 endpoints, as the cases below look them up.
constexpr const char* Table6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:D000 0000000000000000FFFF00000100007F:1F90 01 00000000:00000000 00:00000000 00000000  4004        0 16 1 0\n"
    "   1: 00000000000000000000000001000000:D001 00000000000000000000000001000000:1F90 01 00000000:00000000 00:00000000 00000000  5005        0 17 1 0\n";

TEST(TcpPeerOwner, FindsTheOwnerOfExactlyTheGivenSocketInATable)
{
    // The addresses in both tables are written in a little-endian kernel's byte order, so on a
    // big-endian host the same text names other addresses and the expected uids would not hold.
    if constexpr (std::endian::native != std::endian::little) {
        GTEST_SKIP() << "the tables are written as a little-endian kernel prints them";
    }
    // Sixteen bytes with only the last set to 1, the IPv6 loopback address ::1.
    const std::array<uint8_t, 16> loopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    struct Case {
        const char* name;
        const char* table;
        TTcpEndpoint local;
        TTcpEndpoint remote;
        // nullopt where no row may match: either no row has these endpoints, or the matching row
        // has to be refused, like the TIME_WAIT row whose uid reads 0 or the row whose uid is not
        // a number.
        std::optional<uint32_t> uid;
    } const cases[] = {
        {"the client's end of a connection", Table, Loopback(50000), Loopback(8080), 1001},
        {"the server's end of the same connection", Table, Loopback(8080), Loopback(50000), 1000},
        {"a socket in TIME_WAIT reads as uid 0 and is skipped", Table, Loopback(50001), Loopback(8080), std::nullopt},
        {"another loopback address is another socket", Table, Loopback(50002), Loopback(8080), std::nullopt},
        {"... and found at its own address", Table, Loopback(50002, 2), Loopback(8080), 2002},
        {"a line whose uid is not a number", Table, Loopback(50003), Loopback(8080), std::nullopt},
        {"the last line without a line end", Table, Loopback(50004), Loopback(8080), 3003},
        {"no such connection", Table, Loopback(40000), Loopback(8080), std::nullopt},
        {"an IPv4 peer on an IPv6 socket", Table6, Loopback(0xD000), Loopback(8080), 4004},
        {"an IPv6 peer", Table6, TTcpEndpoint::FromIPv6(loopback6, 0xD001), TTcpEndpoint::FromIPv6(loopback6, 8080), 5005},
        {"an empty table", "", Loopback(50000), Loopback(8080), std::nullopt},
    };
    for (const Case& c : cases) {
        // Adds the case name to any failure reported inside this iteration, so a failing row can
        // be told apart.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindTcpSocketOwnerInTable(c.table, c.local, c.remote), c.uid);
    }
}

// Returns the port of fd's own address or, with peer set, of the address it is connected to, in
// host byte order; if the call leaves the zeroed address untouched the result is 0.
uint16_t PortOf(int fd, bool peer)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (peer)
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
    else
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

int ListenOnLoopback()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 4);
    return fd;
}

// Returns the connected descriptor, or -1 when connect fails, which the callers catch with
// ASSERT_GE.
int ConnectTo(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? fd : -1;
}

TEST(TcpPeerOwner, NamesThisUserForARealLoopbackConnection)
{
    const int server = ListenOnLoopback();
    const uint16_t serverPort = PortOf(server, false);
    const int client = ConnectTo(serverPort);
    ASSERT_GE(client, 0);
    // The loopback connect has already completed into the listen backlog, so accept returns at
    // once with the server's end of the connection.
    const int accepted = ::accept(server, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    // The client's port is read as the accepted socket's peer port, the same number that appears
    // as the remote port of the server's socket.
    const uint16_t clientPort = PortOf(accepted, true);
    EXPECT_EQ(FindTcpSocketOwner(Loopback(clientPort), Loopback(serverPort)), ::getuid());
    // Swapping local and remote names the other end of the same connection; both ends belong to
    // this process's user.
    EXPECT_EQ(FindTcpSocketOwner(Loopback(serverPort), Loopback(clientPort)), ::getuid());
    // The right local port with a wrong remote port must match no socket.
    EXPECT_EQ(FindTcpSocketOwner(Loopback(clientPort), Loopback(static_cast<uint16_t>(serverPort + 1))), std::nullopt);
    EXPECT_EQ(FindTcpPeerOwner(accepted), ::getuid()) << "from the accepted descriptor alone";
    // A listening socket has no connected peer, so there is nothing to look up.
    EXPECT_EQ(FindTcpPeerOwner(server), std::nullopt) << "a listening socket has no peer";

    // The client closes first, so its socket ends in TIME_WAIT: no owner any more (the
    // kernel shows such sockets as uid 0, which must not pass for root).
    ::close(client);
    char c;
    // A zero-byte read means the client's FIN has arrived, so the client has finished its side of
    // the close before the server closes, leaving the client as the end that goes into TIME_WAIT.
    ASSERT_EQ(::read(accepted, &c, 1), 0);
    ::close(accepted);
    // Gives the kernel time to finish the closing exchange before the client's socket is looked
    // up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(FindTcpSocketOwner(Loopback(clientPort), Loopback(serverPort)), std::nullopt);
    ::close(server);
}

TEST(TcpPeerOwner, NamesAnotherUserForTheirConnection)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a process as another user here";
    }
    // Used as both the gid and the uid the child switches to.
    constexpr uid_t Nobody = 65534;
    const int server = ListenOnLoopback();
    const uint16_t serverPort = PortOf(server, false);
    // The child writes one byte here after its connect has returned; the parent reads it before
    // looking up the owner.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    // The child drops supplementary groups, then the gid, then the uid, in that order because
    // after setuid it can no longer change its groups; any failure exits with status 1.
    if (child == 0) {
        ::close(ready[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
            ::_exit(1);
        const int fd = ConnectTo(serverPort);
        char c = 'x';
        (void)!::write(ready[1], &c, 1);
        ::read(fd, &c, 1); // until the parent closes the connection
        ::_exit(0);
    }
    ::close(ready[1]);
    const int accepted = ::accept(server, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    char c;
    // One byte read means the child has passed its connect, so its socket already exists under the
    // other uid.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    // The child's socket is named by the accepted socket's peer port and the server port, and must
    // belong to Nobody rather than the root user running the test.
    EXPECT_EQ(FindTcpSocketOwner(Loopback(PortOf(accepted, true)), Loopback(serverPort)), Nobody);
    EXPECT_EQ(FindTcpPeerOwner(accepted), Nobody);
    ::close(accepted);
    ::close(ready[0]);
    ::close(server);
    // The child blocks reading its socket until the accepted end is closed above; waitpid then
    // reaps it once it has exited.
    int status = 0;
    ::waitpid(child, &status, 0);
}

} // namespace
} // namespace qrv
