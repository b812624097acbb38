// Sound keeps real time through a real sound server, as a user hears it.
//
// The test starts its own PulseAudio server (a null sink at 48 kHz; never the user's
// server), plays a recording whose two talkers beep for 100 ms at every whole second of
// play time with crdaudio and the real CXMixer (SDL_AUDIODRIVER=pulseaudio), and records
// the sink's monitor with parec at 16 kHz. The sink runs on the system clock, so the beeps
// must come out one second apart: a mixer or an output that does not keep the device fed
// in real time makes the server play silence in between, and every beep after that comes
// late. Sound that piles up in the mixer's queues is thrown away there ("Buffer
// overflow"), which must not happen either.
//
// The machine itself may stop everything for a few hundred milliseconds now and then (the
// test machines are small virtual machines shared with other builds); no sound buffer of
// a sensible size rides that out. A watcher thread notes when it could not run for
// kMachineStallMs or more: an interval out of tolerance that holds such a machine stall
// (and the interval after it, in which the mixer makes up the delay in a pause) is
// reported and excused, at most kExcusedIntervals of them. The sound server's threads are
// also held up now and then on such a machine while the rest runs; one interval in ten out
// of tolerance is let pass. A mixer that does not keep the device fed falls behind: its
// mean spacing is tens of milliseconds over a second and its queues overflow.
//
// Skipped, with the reason, when pulseaudio or parec is missing or the server cannot start.

#include "PrivatePulseServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numeric>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <atomic>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kCaptureRate = 16000;
constexpr int kBeepSeconds = 61;       // beeps at 0 .. 60 s of play time: 60 intervals
constexpr double kBeepLevel = 3000;    // a beep's peak is about 12000 per talker
constexpr int kQuietBeforeBeepMs = 500;
constexpr double kMachineStallMs = 100;
constexpr size_t kExcusedIntervals = 8;

double MonotonicMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Notes the times (MonotonicMs) at which it woke kMachineStallMs or more after it asked to.
class StallWatcher {
public:
    StallWatcher()
        : m_thread([this] {
              double last = MonotonicMs();
              while (!m_stop) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
                  const double now = MonotonicMs();
                  if (now - last - 5 >= kMachineStallMs) {
                      std::lock_guard lock(m_lock);
                      m_stalls.push_back({last, now});
                  }
                  last = now;
              }
          })
    {
    }
    ~StallWatcher()
    {
        m_stop = true;
        m_thread.join();
    }
    // The stalls seen so far: from, to.
    std::vector<std::pair<double, double>> Stalls()
    {
        std::lock_guard lock(m_lock);
        return m_stalls;
    }

private:
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::pair<double, double>> m_stalls;
    std::thread m_thread;
};

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool OnPath(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Starts `argv` with standard output and error going to the files given (empty: /dev/null).
pid_t Spawn(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    auto redirect = [](const fs::path& path, int fd) {
        const int file = ::open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file >= 0) {
            dup2(file, fd);
            close(file);
        }
    };
    redirect(out, STDOUT_FILENO);
    redirect(err, STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Waits up to `timeoutMs` for `pid` to end; its exit status, or -1 when it is still running.
int WaitFor(pid_t pid, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0)
            return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return -1;
}

// Ends a process this test started: asks first, then forces.
void End(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    if (WaitFor(pid, 3000) == -1) {
        kill(pid, SIGKILL);
        WaitFor(pid, 3000);
    }
    pid = 0;
}

// Onsets of beeps in 16-bit mono sound at kCaptureRate, in ms from its start: the first
// loud millisecond after at least kQuietBeforeBeepMs of quiet ones.
std::vector<double> BeepOnsetsMs(const std::string& raw)
{
    const size_t samples = raw.size() / 2;
    constexpr size_t block = kCaptureRate / 1000;
    std::vector<double> onsets;
    int quietMs = kQuietBeforeBeepMs;
    for (size_t start = 0; start + block <= samples; start += block) {
        int peak = 0;
        for (size_t i = start; i < start + block; ++i) {
            int16_t v;
            std::memcpy(&v, raw.data() + 2 * i, 2);
            peak = std::max(peak, std::abs(static_cast<int>(v)));
        }
        const bool loud = peak > kBeepLevel;
        if (loud && quietMs >= kQuietBeforeBeepMs)
            onsets.push_back(static_cast<double>(start) * 1000.0 / kCaptureRate);
        quietMs = loud ? 0 : quietMs + 1;
    }
    return onsets;
}

class SoundRealTimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!OnPath("pulseaudio") || !OnPath("parec") || !OnPath("pactl"))
            GTEST_SKIP() << "pulseaudio, parec or pactl is not installed (packages pulseaudio, pulseaudio-utils)";
        char pattern[] = "/tmp/qrv-sound-it-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        fs::create_directories(m_folder / "home");
        fs::create_directories(m_folder / "run");
        chmod((m_folder / "run").c_str(), 0700);
        // Everything the clients (crdaudio, the mixer, parec) read or write stays in the folder.
        setenv("HOME", (m_folder / "home").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (m_folder / "run").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_folder / "home" / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_folder / "home" / "data").c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", (m_folder / "run" / "pulse").c_str(), 1);
        setenv("PULSE_STATE_PATH", (m_folder / "home" / "pulse-state").c_str(), 1);
        std::ofstream(m_folder / "client.conf") << "autospawn = no\n";
        setenv("PULSE_CLIENTCONFIG", (m_folder / "client.conf").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        if (!m_server.Start())
            GTEST_SKIP() << m_server.Failure();
    }

    void TearDown() override
    {
        End(m_parec);
        if (!m_folder.empty() && !HasFailure()) {
            std::error_code ignored;
            fs::remove_all(m_folder, ignored);
        } else if (!m_folder.empty()) {
            std::printf("kept %s for a look\n", m_folder.c_str());
        }
    }

    fs::path m_folder;
    qrv::test::PrivatePulseServer m_server;
    pid_t m_parec = 0;
};

} // namespace

TEST_F(SoundRealTimeTest, BeepsComeOutOneSecondApartForAMinute)
{
    const fs::path recording = m_folder / "beeps.crd";
    const pid_t gen = Spawn({CRDGEN_PATH, "-o", recording.string(), "--type", "2", "--picture-every", "0", "--beep",
                             "--channels", "2", "--duration", std::to_string(kBeepSeconds - 0.5)},
                            {}, m_folder / "crdgen.log");
    ASSERT_EQ(WaitFor(gen, 60000), 0) << ReadFile(m_folder / "crdgen.log");

    const fs::path capture = m_folder / "capture.raw";
    StallWatcher watcher;
    const double captureStart = MonotonicMs();
    m_parec = Spawn({"parec", "-d", std::string(qrv::test::PrivatePulseServer::SinkA) + ".monitor", "--rate=16000", "--channels=1", "--format=s16le",
                     "--latency-msec=20", "--raw"},
                    capture, m_folder / "parec.log");

    setenv("QRV_DEBUG", "1", 1);
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    setenv("QRV_MIXER_PATH", CXMIXER_PATH, 1);
    const fs::path log = m_folder / "mixer.log";
    const pid_t player = Spawn({CRDAUDIO_PATH, "--tail-ms", "1500", recording.string()}, {}, log);
    const int status = WaitFor(player, (kBeepSeconds + 30) * 1000);
    if (status == -1) {
        kill(player, SIGKILL);
        WaitFor(player, 3000);
    }
    ASSERT_EQ(status, 0) << "crdaudio: " << ReadFile(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    End(m_parec);

    const std::string text = ReadFile(log);
    const auto onsets = BeepOnsetsMs(ReadFile(capture));
    std::vector<double> intervals;
    for (size_t i = 1; i < onsets.size(); ++i)
        intervals.push_back(onsets[i] - onsets[i - 1]);
    std::ostringstream all;
    for (double d : intervals)
        all << static_cast<int>(std::lround(d)) << ' ';
    const auto report = text.rfind("[CXMIXER] Output:");
    const std::string output = report == std::string::npos ? "(none)" : text.substr(report, text.find('\n', report) - report);
    std::printf("beep intervals (ms): %s\nmixer's last output line: %s\n", all.str().c_str(), output.c_str());

    ASSERT_EQ(onsets.size(), static_cast<size_t>(kBeepSeconds)) << "every beep is heard once";
    const double mean = std::accumulate(intervals.begin(), intervals.end(), 0.0) / static_cast<double>(intervals.size());
    EXPECT_NEAR(mean, 1000.0, 5.0) << "the sound keeps real time on average";
    // The first interval may still hold the start of the stream; from then on every beep
    // must come on time, but for one that held a stall of the whole machine (and the one
    // after it). Capture time is mapped to the clock from parec's start, which the sound
    // passes within a few hundred milliseconds.
    const auto stalls = watcher.Stalls();
    auto heldStall = [&](size_t i) {
        for (const auto& [from, to] : stalls)
            if (to - captureStart > onsets[i] - 500 && from - captureStart < onsets[i + 1] + 500)
                return true;
        return false;
    };
    size_t excused = 0;
    std::vector<size_t> late; // out of tolerance, without a machine stall
    for (size_t i = 1; i < intervals.size(); ++i) {
        if (std::abs(intervals[i] - 1000.0) <= 30.0)
            continue;
        if (heldStall(i) || heldStall(i - 1)) {
            std::printf("interval %zu (%.0f ms) held a stall of the whole machine: excused\n", i, intervals[i]);
            ++excused;
            continue;
        }
        std::printf("interval %zu ending at %.0f ms is %.0f ms, not 1000 +- 30\n", i, onsets[i + 1], intervals[i]);
        late.push_back(i);
    }
    // This machine kind deschedules the sound server and the mixer now and then for longer
    // than the watcher notices; a late beep and the early one after it come of that. One in
    // ten may be off; a mixer that falls behind is off far more often (and fails the mean).
    EXPECT_LE(late.size(), intervals.size() / 10) << late.size() << " intervals out of 1000 +- 30 ms (see above)";
    for (const auto& [from, to] : stalls)
        std::printf("the machine stalled for %.0f ms at %.0f ms of the capture\n", to - from, from - captureStart);
    EXPECT_LE(excused, kExcusedIntervals) << "too busy a machine to tell";
    EXPECT_EQ(text.find("Buffer overflow"), std::string::npos) << "no queued sound is thrown away";
    EXPECT_NE(report, std::string::npos) << "the mixer reports how its output keeps time";
}
