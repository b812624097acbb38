#pragma once

// A private PulseAudio sound server for one test: its own temporary folders (home, runtime,
// state), two null sinks and a null source, and a native-protocol socket in the temporary
// folder. While the object lives, PULSE_SERVER names that socket, so that libpulse, the ALSA
// `pulse` plugin and every process the test starts reach this server and never the user's.
// The server can be killed, stopped (SIGSTOP, a server that no longer answers) and started
// again on the same socket with the same devices. Header-only.
//
//   test::PrivatePulseServer server;
//   if (!server.Start())
//       GTEST_SKIP() << server.Failure();
//   server.Pactl({"set-sink-volume", "qrv_sink_a", "40%"});
//
// As root pulseaudio warns that it is meant to run as a user, and runs; it needs no D-Bus,
// no cookie (the socket allows anonymous clients) and no shared memory (--disable-shm).

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qrv::test {

class PrivatePulseServer {
public:
    // Sink and source names the server always has. Sink A is the default at every start.
    static constexpr const char* SinkA = "qrv_sink_a";
    static constexpr const char* SinkB = "qrv_sink_b";
    static constexpr const char* SourceA = "qrv_source_a";

    PrivatePulseServer()
    {
        if (const char* old = std::getenv("PULSE_SERVER"))
            m_savedServer = old;
        std::string pattern = "/tmp/qrv-pa-XXXXXX"; // short: the socket path must fit in 108 bytes
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        m_root = pattern;
        std::error_code ignored;
        for (const char* sub : {"home", "runtime", "runtime/pulse", "state"})
            std::filesystem::create_directories(m_root / sub, ignored);
        std::filesystem::permissions(m_root / "runtime", std::filesystem::perms::owner_all, ignored);
        m_socket = (m_root / "native").string();
        // Until the server runs, the variable names its socket, which is missing: nothing the
        // test starts can fall back to the user's own server.
        setenv("PULSE_SERVER", ("unix:" + m_socket).c_str(), 1);
    }

    ~PrivatePulseServer()
    {
        Kill();
        if (m_savedServer)
            setenv("PULSE_SERVER", m_savedServer->c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
        std::error_code ignored;
        if (!m_root.empty())
            std::filesystem::remove_all(m_root, ignored);
    }
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // Starts the server and waits (up to 10 s) until its socket answers. False with
    // Failure() saying why when pulseaudio is missing or does not come up.
    bool Start()
    {
        if (m_root.empty())
            return Fail("cannot create a temporary folder");
        if (m_pid > 0)
            return true;
        if (access("/usr/bin/pulseaudio", X_OK) != 0)
            return Fail("pulseaudio is not installed (Debian package pulseaudio)");
        WriteConfig();
        const std::string home = "HOME=" + (m_root / "home").string();
        const std::string runtime = "XDG_RUNTIME_DIR=" + (m_root / "runtime").string();
        const std::string pulseRuntime = "PULSE_RUNTIME_PATH=" + (m_root / "runtime/pulse").string();
        const std::string state = "PULSE_STATE_PATH=" + (m_root / "state").string();
        const std::string config = (m_root / "server.pa").string();
        std::vector<std::string> args{"/usr/bin/pulseaudio", "-n", "--daemonize=no",
                                      "--exit-idle-time=-1", "--disable-shm", "--use-pid-file=no",
                                      "--log-target=stderr", "-F", config};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText{"PATH=/usr/bin:/bin", home, runtime, pulseRuntime, state};
        std::vector<char*> envp;
        for (auto& entry : envText)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, LogPath().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return Fail("pulseaudio could not be started: " + std::string(std::strerror(spawned)));
        m_pid = pid;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return Fail("pulseaudio ended at start; its log: " + LogPath());
            }
            if (SocketAnswers() && Pactl({"info"}).has_value())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Kill();
        return Fail("pulseaudio did not answer within 10 s; its log: " + LogPath());
    }

    // Ends the server at once (SIGKILL), as a crash would; its socket file stays behind.
    void Kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGCONT);
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    // Freezes the server (it keeps its socket but answers nothing) or lets it run again.
    void Stop() { if (m_pid > 0) ::kill(m_pid, SIGSTOP); }
    void Continue() { if (m_pid > 0) ::kill(m_pid, SIGCONT); }

    bool Restart()
    {
        Kill();
        std::error_code ignored;
        std::filesystem::remove(m_socket, ignored);
        return Start();
    }

    bool Running() const { return m_pid > 0; }
    const std::string& Failure() const { return m_failure; }
    const std::string& Socket() const { return m_socket; }
    std::string ServerAddress() const { return "unix:" + m_socket; }
    // A home folder for processes the test starts (an .asoundrc can go there).
    std::filesystem::path Home() const { return m_root / "home"; }
    std::filesystem::path Root() const { return m_root; }
    std::string LogPath() const { return (m_root / "server.log").string(); }

    // Runs pactl against this server with `args`; its standard output, or none when it failed.
    std::optional<std::string> Pactl(std::initializer_list<std::string> args) const
    {
        std::string command = "env -u PULSE_COOKIE PULSE_SERVER='" + ServerAddress() + "' HOME='" +
                              (m_root / "home").string() + "' timeout 5 pactl";
        for (const auto& arg : args)
            command += " '" + arg + "'";
        command += " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return std::nullopt;
        std::string output;
        std::array<char, 4096> buffer{};
        size_t got = 0;
        while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            output.append(buffer.data(), got);
        const int status = pclose(pipe);
        if (status != 0)
            return std::nullopt;
        return output;
    }

    // The volume in percent of the first channel of a sink or source as pactl shows it
    // ("get-sink-volume"); -1 when it cannot be read.
    int VolumePercent(const std::string& device, bool source = false) const
    {
        const auto text = Pactl({source ? "get-source-volume" : "get-sink-volume", device});
        if (!text)
            return -1;
        const auto slash = text->find('/');
        if (slash == std::string::npos)
            return -1;
        return std::atoi(text->c_str() + slash + 1);
    }

    // Whether a sink or source is muted as pactl shows it; none when it cannot be read.
    std::optional<bool> Muted(const std::string& device, bool source = false) const
    {
        const auto text = Pactl({source ? "get-source-mute" : "get-sink-mute", device});
        if (!text)
            return std::nullopt;
        return text->find("yes") != std::string::npos;
    }

private:
    bool Fail(std::string why)
    {
        m_failure = std::move(why);
        return false;
    }

    void WriteConfig() const
    {
        std::ofstream config(m_root / "server.pa", std::ios::trunc);
        // Sink A runs at 48 kHz, as sound cards do, so that the mixer's 16 kHz output is
        // resampled on its way, as on a user's machine.
        config << "load-module module-null-sink sink_name=" << SinkA
               << " rate=48000 sink_properties=device.description=QrvSinkA\n"
               << "load-module module-null-sink sink_name=" << SinkB
               << " sink_properties=device.description=QrvSinkB\n"
               << "load-module module-null-source source_name=" << SourceA
               << " description=QrvSourceA\n"
               << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << m_socket << "\n"
               << "set-default-sink " << SinkA << "\n"
               << "set-default-source " << SourceA << "\n";
    }

    bool SocketAnswers() const
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_socket.size() >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, m_socket.c_str(), m_socket.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    std::filesystem::path m_root;
    std::string m_socket;
    std::string m_failure;
    std::optional<std::string> m_savedServer;
    pid_t m_pid = -1;
};

} // namespace qrv::test
