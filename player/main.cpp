// BrisaPlayer: plays a recorded conference.
//
//   BrisaPlayer [RECORDING] [--screenshot-after SECONDS PNG]
//   BrisaPlayer --help | --version
//
// The command line is read first (CommandLine.h): --help and --version print and end with
// exit code 0, and an unknown option ends with a line on standard error and exit code 2, all
// before the single-instance check and before any window or display connection exists.
//
// RECORDING (the first argument that is not an option) is opened and played 100 ms after the
// window first shows. --screenshot-after saves a picture of the whole screen (the main window
// and the small picture window beside it) SECONDS after the start and then ends the player:
// the demo uses it on machines without a display, under a virtual X server.
//
// One player runs per user session: a start while another player runs hands RECORDING to
// it (that player stops, opens it and plays it) and ends at once with exit code 0, before
// any window exists. A start without RECORDING then simply ends.
//
// The end of the desktop session (the session manager's save request, or SIGTERM / SIGHUP /
// SIGINT, which is how logind ends a session's processes) runs the main window's normal
// teardown, so a changed header is written and the settings saved.

#include "CommandLine.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"
#include "UnitMain.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QSessionManager>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const qrv::TPlayerCommandLine command =
        qrv::ParsePlayerCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    switch (command.Action) {
    case qrv::TCommandAction::Help:
        std::fputs(qrv::PlayerUsage().c_str(), stdout);
        return 0;
    case qrv::TCommandAction::Version:
        std::fputs(qrv::PlayerVersionText().c_str(), stdout);
        return 0;
    case qrv::TCommandAction::Error:
        std::fprintf(stderr, "BrisaPlayer: %s\nTry 'BrisaPlayer --help'.\n", command.Error.c_str());
        return 2;
    case qrv::TCommandAction::Run:
        break;
    }

    // Before anything else: a second start hands its recording over and ends.
    if (qrv::CheckSingleInstance(command.Recordings) == qrv::TInstanceRole::Second)
        return 0;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("BrisaPlayer"));

    QStringList arguments;
    for (const std::string& recording : command.Recordings)
        arguments << QString::fromLocal8Bit(recording.c_str());
    const double screenshotSeconds = command.ScreenshotSeconds;
    const QString screenshotPath = QString::fromLocal8Bit(command.ScreenshotPath.c_str());

    qrv::TfrmBrisaMain window(arguments);

    // The end of the session: teardown now, then the window closes and the program ends.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager&) { window.WMQueryEndSession(); }, Qt::DirectConnection);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, [&window] { window.FormDestroy(); });
    const qrv::TTerminationSignals termination([&window](int) {
        window.WMQueryEndSession();
        QCoreApplication::quit();
    });

    window.show();

    if (screenshotSeconds >= 0) {
        QTimer::singleShot(static_cast<int>(screenshotSeconds * 1000), &window, [&window, screenshotPath] {
            QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
            QPixmap shot = screen != nullptr ? screen->grabWindow(0) : QPixmap();
            // Platforms that cannot grab the screen (offscreen) still give the window itself.
            if (shot.isNull() || shot.toImage().allGray())
                shot = window.grab();
            const bool saved = shot.save(screenshotPath, "PNG");
            std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "screenshot:" : "cannot write",
                         screenshotPath.toLocal8Bit().constData());
            std::fflush(nullptr);
            // Ends every event loop, a message box's own included: the player ends whatever
            // it was showing.
            window.close();
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
    return QApplication::exec();
}
