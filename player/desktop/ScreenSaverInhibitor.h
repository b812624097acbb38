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
// and what an inhibition still under way brings once it comes (waited for at most
// ReleaseWaitMs), and waits for the answers to every release still under way, each at most
// ReleaseWaitMs (the player is ending: a release only queued would die with the process).
//
// Threads: the thread that created it.

#include "InhibitDecision.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QObject>
#include <QString>

#include <vector>

class QDBusPendingCallWatcher;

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
    void Release(const std::string& handle);

    QDBusConnection m_bus;
    QString m_application;
    QString m_reason;
    TInhibitDecision m_decision;
    QDBusPendingCallWatcher* m_inhibiting = nullptr; // the Inhibit under way, if any
    std::vector<QDBusPendingCall> m_releases;        // under way
};

} // namespace qrv
