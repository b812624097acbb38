#pragma once

// A private session message bus for one test: dbus-daemon with its own configuration (a
// socket in a temporary folder, every client of this user allowed, no activatable services,
// so nothing of the machine's desktop starts on it). While the object lives,
// DBUS_SESSION_BUS_ADDRESS names it, so that every process the test starts, and
// QDBusConnection::connectToBus(Address(), ...) in the test itself, reach this bus and never
// the user's. Header-only.
//
//   test::PrivateSessionBus bus;
//   if (!bus.Start())
//       GTEST_SKIP() << bus.Failure();

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qrv::test {

class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            m_savedAddress = old;
        std::string pattern = "/tmp/qrv-bus-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            m_root = pattern;
    }
    ~PrivateSessionBus()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_savedAddress)
            setenv("DBUS_SESSION_BUS_ADDRESS", m_savedAddress->c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        std::error_code ignored;
        if (!m_root.empty())
            std::filesystem::remove_all(m_root, ignored);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Starts the bus and waits until it printed its address. False with Failure() saying why.
    bool Start()
    {
        if (m_root.empty())
            return Fail("cannot create a temporary folder");
        if (access("/usr/bin/dbus-daemon", X_OK) != 0)
            return Fail("dbus-daemon is not installed (Debian package dbus)");
        const std::string config = (m_root / "bus.conf").string();
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type>\n"
                                 "  <listen>unix:dir=" << m_root.string() << "</listen>\n"
                                 "  <auth>EXTERNAL</auth>\n"
                                 "  <policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>\n"
                                 "</busconfig>\n";
        int address[2];
        if (pipe2(address, O_CLOEXEC) != 0)
            return Fail("no pipe");
        std::string configArg = "--config-file=" + config;
        char* argv[] = {const_cast<char*>("/usr/bin/dbus-daemon"), configArg.data(), const_cast<char*>("--nofork"),
                        const_cast<char*>("--print-address=3"), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, address[1], 3);
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(address[1]);
        if (spawned != 0) {
            m_pid = -1;
            close(address[0]);
            return Fail("dbus-daemon could not be started");
        }
        // The daemon prints its address, and a line end, once it accepts connections.
        char c;
        ssize_t got;
        while ((got = read(address[0], &c, 1)) > 0 || (got < 0 && errno == EINTR))
            if (got > 0 && c == '\n')
                break;
            else if (got > 0)
                m_address += c;
        close(address[0]);
        if (m_address.empty())
            return Fail("dbus-daemon printed no address");
        setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
        return true;
    }

    const std::string& Address() const { return m_address; }
    const std::string& Failure() const { return m_failure; }

private:
    bool Fail(std::string why)
    {
        m_failure = std::move(why);
        return false;
    }

    std::filesystem::path m_root;
    std::optional<std::string> m_savedAddress;
    pid_t m_pid = -1;
    std::string m_address;
    std::string m_failure;
};

} // namespace qrv::test
