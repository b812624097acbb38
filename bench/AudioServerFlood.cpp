// What a flood of connections from another user's process costs the player's audio server:
// the server's CPU while a process of uid 65534 connects RATE times a second to its port,
// against a bare Qt server that accepts and closes each connection (the least any Qt server
// can do), both in this run, with the idle server for reference. Needs root (to run the
// flooding process as another user).
//
//   bench_audio_flood [--seconds S] [--rate N]      (defaults: 10 s, 50 a second)

#include "UnitAudioOut.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A child running as uid 65534 that connects `rate` times a second until killed.
pid_t StartFlood(uint16_t port, int rate)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
        _exit(1);
    const auto period = std::chrono::microseconds(1000000 / rate);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        close(fd);
        next += period;
        std::this_thread::sleep_until(next);
    }
}

// The server's CPU, as a share of one core, over `seconds` of its event loop.
double Measure(double seconds)
{
    const double start = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(static_cast<int>(seconds * 1000), [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    return (CpuSeconds() - start) / (static_cast<double>(wall.elapsed()) / 1000.0);
}

double MeasureUnderFlood(uint16_t port, int rate, double seconds)
{
    const pid_t flood = StartFlood(port, rate);
    const double share = Measure(seconds);
    kill(flood, SIGKILL);
    waitpid(flood, nullptr, 0);
    return share;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    int rate = 50;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rate") == 0)
            rate = std::max(1, std::atoi(argv[i + 1]));
    }
    if (geteuid() != 0) {
        std::fprintf(stderr, "bench_audio_flood: needs root to flood as another user\n");
        return 2;
    }
    QCoreApplication app(argc, argv);

    // The player's server; its mixer is a program that ends at once.
    qrv::TAudioOut server("/bin/true", 0);
    server.SetActive(true);
    const double idle = Measure(seconds);
    const double ours = MeasureUnderFlood(server.ServerPort(), rate, seconds);
    server.SetActive(false);

    QTcpServer bare;
    bare.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&bare, &QTcpServer::newConnection, [&bare] {
        while (QTcpSocket* socket = bare.nextPendingConnection()) {
            socket->abort();
            socket->deleteLater();
        }
    });
    const double baseline = MeasureUnderFlood(bare.serverPort(), rate, seconds);

    std::printf("audio server CPU, %d refused connections a second for %.0f s each:\n", rate, seconds);
    std::printf("  idle server                 %6.2f%% of a core\n", idle * 100);
    std::printf("  our server under the flood  %6.2f%% of a core\n", ours * 100);
    std::printf("  bare Qt accept-and-close    %6.2f%% of a core (baseline)\n", baseline * 100);
    std::printf("  flood cost, ours (less idle) / baseline: %.2f\n", (ours - idle) / std::max(baseline, 1e-9));
    return 0;
}
