/*
 * Finds the user id that owns one local TCP socket, named by its own and its remote address. The
 * main path sends one sock_diag netlink query for exactly that socket. Only when that query cannot
 * be answered does it read /proc/net/tcp and then /proc/net/tcp6 as text and scan them line by
 * line. Both paths compare endpoints in TTcpEndpoint's 16-byte form, with IPv4 held as IPv4-mapped
 * IPv6, and both treat a socket in TIME_WAIT as absent. FindTcpPeerOwner builds the two endpoints
 * from a connected descriptor and swaps them so that they name the peer's socket.
 */
#include "TcpPeerOwner.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstring>
#include <fstream>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace qrv {

namespace {

// Accepts exactly eight hex digits, the width of one 32-bit word in the tables. from_chars in base
// 16 takes no "0x" prefix, and the end check rejects trailing characters, so "0100007F" parses
// while "100007F" and "0100007G" do not.
bool ParseHex32(std::string_view text, uint32_t& value)
{
    if (text.size() != 8) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc() && end == text.data() + text.size();
}

// The kernel prints an address as its 32-bit words in memory order, each word as the
// machine reads it (so 127.0.0.1 is "0100007F" on a little-endian machine). Copying each
// parsed word back into memory restores the address bytes on either byte order.
bool ParseEndpoint(std::string_view text, TTcpEndpoint& endpoint)
{
    // The port follows the first colon as a hex number, e.g. "0050" gives 80. An empty, non-hex or
    // over-0xFFFF port rejects the whole entry.
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string_view address = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    unsigned portValue = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), portValue, 16);
    if (error != std::errc() || end != port.data() + port.size() || port.empty() || portValue > 0xFFFF) {
        return false;
    }
    // Eight digits are an IPv4 address, stored mapped by FromIPv4. Thirty-two digits are an IPv6
    // address, read as four words, each copied back in turn. Any other length is rejected.
    if (address.size() == 8) {
        uint32_t word = 0;
        if (!ParseHex32(address, word)) {
            return false;
        }
        std::array<uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &word, 4);
        endpoint = TTcpEndpoint::FromIPv4(bytes, static_cast<uint16_t>(portValue));
        return true;
    }
    if (address.size() == 32) {
        std::array<uint8_t, 16> bytes{};
        for (size_t i = 0; i < 4; ++i) {
            uint32_t word = 0;
            if (!ParseHex32(address.substr(i * 8, 8), word)) {
                return false;
            }
            std::memcpy(bytes.data() + i * 4, &word, 4);
        }
        endpoint = TTcpEndpoint::FromIPv6(bytes, static_cast<uint16_t>(portValue));
        return true;
    }
    return false;
}

// Reads one /proc table whole and scans it. It gives none both when the file cannot be opened and
// when no line matches, so the caller simply tries the next table.
std::optional<uint32_t> SearchFile(const char* path, const TTcpEndpoint& local, const TTcpEndpoint& remote)
{
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return FindTcpSocketOwnerInTable(text.str(), local, remote);
}

} // namespace

TTcpEndpoint TTcpEndpoint::FromIPv4(const std::array<uint8_t, 4>& address, uint16_t port)
{
    TTcpEndpoint e;
    e.Address[10] = 0xFF;
    e.Address[11] = 0xFF;
    std::memcpy(e.Address.data() + 12, address.data(), 4);
    e.Port = port;
    return e;
}

TTcpEndpoint TTcpEndpoint::FromIPv6(const std::array<uint8_t, 16>& address, uint16_t port)
{
    TTcpEndpoint e;
    e.Address = address;
    e.Port = port;
    return e;
}

std::optional<uint32_t> FindTcpSocketOwnerInTable(std::string_view table, const TTcpEndpoint& local,
                                                  const TTcpEndpoint& remote)
{
    size_t start = 0;
    bool heading = true;
    // The first line, whatever it holds, is taken as the heading. A last line without a newline is
    // still read, and an empty trailing line fails the column count and is skipped.
    while (start < table.size()) {
        size_t end = table.find('\n', start);
        if (end == std::string_view::npos) {
            end = table.size();
        }
        const std::string_view line = table.substr(start, end - start);
        start = end + 1;
        if (heading) {
            heading = false;
            continue;
        }
        // Columns: sl, local_address, rem_address, st, tx:rx, tr:when, retrnsmt, uid, ...
        std::vector<std::string_view> columns;
        size_t at = 0;
        // Splits on runs of spaces only and stops after eight words, which is enough to reach the
        // uid column at index 7.
        while (at < line.size() && columns.size() < 8) {
            while (at < line.size() && line[at] == ' ') {
                ++at;
            }
            const size_t wordEnd = std::min(line.find(' ', at), line.size());
            if (wordEnd > at) {
                columns.push_back(line.substr(at, wordEnd - at));
            }
            at = wordEnd;
        }
        if (columns.size() < 8) {
            continue;
        }
        TTcpEndpoint own;
        TTcpEndpoint other;
        if (!ParseEndpoint(columns[1], own) || !ParseEndpoint(columns[2], other)) {
            continue;
        }
        if (own != local || other != remote) {
            continue;
        }
        // A socket in TIME_WAIT (state 06) is no longer a full socket and reads as uid 0
        // whoever owned it; it must not pass for a root peer.
        if (columns[3] == "06") {
            continue;
        }
        uint32_t uid = 0;
        const std::string_view uidText = columns[7];
        // The uid must be a whole decimal number; a line whose uid column holds anything else is
        // skipped. The first line that passes every check wins.
        const auto [uidEnd, error] = std::from_chars(uidText.data(), uidText.data() + uidText.size(), uid, 10);
        if (error != std::errc() || uidEnd != uidText.data() + uidText.size()) {
            continue;
        }
        return uid;
    }
    return std::nullopt;
}

namespace {

bool IsV4Mapped(const std::array<uint8_t, 16>& address)
{
    static constexpr uint8_t Prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(address.data(), Prefix, sizeof Prefix) == 0;
}

// For AF_INET only the first 32-bit word is filled, with the bytes as stored in network order; the
// other three words keep the zeros of the value-initialized message.
void PutAddress(const TTcpEndpoint& endpoint, bool v4, __be32 (&out)[4])
{
    if (v4)
        std::memcpy(&out[0], endpoint.Address.data() + 12, 4);
    else
        std::memcpy(out, endpoint.Address.data(), 16);
}

enum class TDiagAnswer { Found, NotFound, Unavailable };

// One exact lookup (no dump) of the socket with these four addresses.
TDiagAnswer AskSockDiag(const TTcpEndpoint& local, const TTcpEndpoint& remote, uint32_t& uid)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return TDiagAnswer::Unavailable;
    // AF_INET is asked only when both ends are IPv4-mapped. Otherwise the query goes to AF_INET6
    // with the full 16 bytes.
    const bool v4 = IsV4Mapped(local.Address) && IsV4Mapped(remote.Address);
    struct {
        nlmsghdr Header;
        inet_diag_req_v2 Request;
    } message{};
    message.Header.nlmsg_len = sizeof message;
    message.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.Header.nlmsg_flags = NLM_F_REQUEST;
    message.Request.sdiag_family = v4 ? AF_INET : AF_INET6;
    message.Request.sdiag_protocol = IPPROTO_TCP;
    // Every state bit is set, so the kernel may return a socket in any state, TIME_WAIT included;
    // the check below handles that case.
    message.Request.idiag_states = ~0u;
    message.Request.id.idiag_sport = htons(local.Port);
    message.Request.id.idiag_dport = htons(remote.Port);
    PutAddress(local, v4, message.Request.id.idiag_src);
    PutAddress(remote, v4, message.Request.id.idiag_dst);
    // With both cookie words set to INET_DIAG_NOCOOKIE, the kernel matches on the addresses and
    // ports alone.
    message.Request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.Request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    TDiagAnswer answer = TDiagAnswer::Unavailable;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof message)) {
        alignas(nlmsghdr) char reply[1024];
        ssize_t got;
        do {
            // A single reply is read, retrying on EINTR. Any send or receive failure leaves the
            // answer Unavailable.
            got = ::recv(fd, reply, sizeof reply, 0);
        } while (got < 0 && errno == EINTR);
        const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
        // NLMSG_OK checks that the header's length fits within the bytes received before any field
        // past the header is read.
        if (got >= static_cast<ssize_t>(sizeof(nlmsghdr)) && NLMSG_OK(header, static_cast<size_t>(got))) {
            if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
                // A socket in TIME_WAIT is no longer a full socket and reads as uid 0
                // whoever owned it; it must not pass for a root peer.
                if (found->idiag_state == TCP_TIME_WAIT) {
                    answer = TDiagAnswer::NotFound;
                } else {
                    uid = found->idiag_uid;
                    answer = TDiagAnswer::Found;
                }
            } else if (header->nlmsg_type == NLMSG_ERROR &&
                       header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) &&
                       static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error == -ENOENT) {
                // Only ENOENT means there is no such socket. Any other error keeps Unavailable,
                // and the caller then falls back to the tables.
                answer = TDiagAnswer::NotFound;
            }
        }
    }
    ::close(fd);
    return answer;
}

// Takes the address bytes as stored, in network order, and the port through ntohs; any family
// other than IPv4 or IPv6 gives none.
std::optional<TTcpEndpoint> EndpointOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        std::array<uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &in.sin_addr, 4);
        return TTcpEndpoint::FromIPv4(bytes, ntohs(in.sin_port));
    }
    if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::array<uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &in6.sin6_addr, 16);
        return TTcpEndpoint::FromIPv6(bytes, ntohs(in6.sin6_port));
    }
    return std::nullopt;
}

} // namespace

// NotFound is final and does not fall back to /proc, so a socket that the kernel reports as absent
// or in TIME_WAIT is not looked up in the tables instead.
std::optional<uint32_t> FindTcpSocketOwner(const TTcpEndpoint& local, const TTcpEndpoint& remote)
{
    uint32_t uid = 0;
    switch (AskSockDiag(local, remote, uid)) {
    case TDiagAnswer::Found:
        return uid;
    case TDiagAnswer::NotFound:
        return std::nullopt;
    case TDiagAnswer::Unavailable:
        break;
    }
    if (auto owner = SearchFile("/proc/net/tcp", local, remote)) {
        return owner;
    }
    return SearchFile("/proc/net/tcp6", local, remote);
}

std::optional<uint32_t> FindTcpPeerOwner(int fd)
{
    sockaddr_storage own{};
    sockaddr_storage peer{};
    socklen_t ownLength = sizeof own;
    socklen_t peerLength = sizeof peer;
    // Both names are needed; getpeername fails on an unconnected socket, and the answer is then
    // none.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return std::nullopt;
    const auto server = EndpointOf(own);
    const auto client = EndpointOf(peer);
    if (!server || !client)
        return std::nullopt;
    // The peer's socket: its own address is our peer address, its remote ours.
    return FindTcpSocketOwner(*client, *server);
}

} // namespace qrv
