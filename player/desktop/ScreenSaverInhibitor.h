#pragma once

// Keeps the screen awake (no screen saver, no idle blanking or suspend) while the owner wants
// it: SetWanted(true) when a recording starts playing, SetWanted(false) at pause and stop.
// Through whichever the session offers, asked in this order at every inhibition:
//
//   org.freedesktop.ScreenSaver   /org/freedesktop/ScreenSaver   Inhibit(app, reason) -> cookie,
//                                                                 UnInhibit(cookie)
//   org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop
//                                  org.freedesktop.portal.Inhibit.Inhibit("", idle|suspend,
//                                  {reason}) -> request; Request.Close() gives it back
//
// Calls are asynchronous: the window never waits for the desktop. The decisions about
// answers that come late are TInhibitDecision's. When neither service exists, or the bus is
// not connected, nothing happens and nothing fails. The destructor gives back what is held,
// waiting at most ReleaseWaitMs for the answer (the player is ending; a service that keys
// inhibitions to the caller's connection drops them then anyway).
//
// Threads: the thread that created it.

#include "InhibitDecision.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace qrv {

class TScreenSaverInhibitor : public QObject {
    Q_OBJECT
public:
    static constexpr int ReleaseWaitMs = 1000;

    TScreenSaverInhibitor(QDBusConnection bus, QString application, QString reason, QObject* parent = nullptr);
    ~TScreenSaverInhibitor() override;

    void SetWanted(bool wanted);
    const TInhibitDecision& Decision() const { return m_decision; }

private:
    void Apply(const TInhibitDecision::TStep& step);
    void Inhibit();
    // `wait`: block until the service answered (or ReleaseWaitMs passed).
    void Release(const std::string& handle, bool wait);

    QDBusConnection m_bus;
    QString m_application;
    QString m_reason;
    TInhibitDecision m_decision;
};

} // namespace qrv
