#pragma once

// Stand-ins for the desktop's screen-saver services, served by the test on its own
// connection to a private bus (PrivateSessionBus.h): they record every call so that a test
// can check what the player asked for. Serve them with Qt's event loop running
// (WaitWithEvents). Header-only; the target lists this header among its sources for moc.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace qrv::test {

// Polls `done` every 10 ms, running Qt's events in between, until it holds or `limit` passed;
// true when it held.
template <typename Done>
bool WaitWithEvents(Done done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        QCoreApplication::processEvents();
        if (done()) // asked once per round: `done` may change what it looks at (waitpid)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// org.freedesktop.ScreenSaver: Inhibit hands out cookies 100, 101, ...; with HoldAnswers the
// answers wait until AnswerHeld().
class FakeScreenSaver : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // Takes the name and the object on `bus`; false when either is taken.
    bool Serve(QDBusConnection bus)
    {
        return bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")) &&
               bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), this, QDBusConnection::ExportAllSlots);
    }
    void AnswerHeld()
    {
        for (const auto& [message, cookie] : m_held)
            QDBusConnection(m_connection).send(message.createReply(cookie));
        m_held.clear();
    }

    bool HoldAnswers = false;
    std::vector<QString> Applications; // of every Inhibit, in order
    std::vector<uint> Cookies;         // handed out, in order
    std::vector<uint> Released;        // UnInhibit's cookies, in order

public slots:
    uint Inhibit(const QString& application, const QString& /*reason*/)
    {
        Applications.push_back(application);
        const uint cookie = 100 + static_cast<uint>(Cookies.size());
        Cookies.push_back(cookie);
        if (HoldAnswers) {
            setDelayedReply(true);
            m_held.emplace_back(message(), cookie);
            m_connection = connection().name();
        }
        return cookie;
    }
    void UnInhibit(uint cookie) { Released.push_back(cookie); }

private:
    std::vector<std::pair<QDBusMessage, uint>> m_held;
    QString m_connection;
};

// The desktop portal's org.freedesktop.portal.Inhibit: every Inhibit makes a request object
// whose Close is recorded.
class FakePortalRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
    bool Closed = false;
public slots:
    void Close() { Closed = true; }
};

class FakeInhibitPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
public:
    bool Serve(QDBusConnection bus)
    {
        m_bus = std::make_unique<QDBusConnection>(bus);
        return bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")) &&
               bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this, QDBusConnection::ExportAllSlots);
    }

    std::vector<uint> Flags; // of every Inhibit, in order
    std::vector<std::unique_ptr<FakePortalRequest>> Requests;
    std::vector<QString> Paths;

public slots:
    QDBusObjectPath Inhibit(const QString& /*window*/, uint flags, const QVariantMap& /*options*/)
    {
        Flags.push_back(flags);
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/1/t%1").arg(Requests.size());
        Requests.push_back(std::make_unique<FakePortalRequest>());
        m_bus->registerObject(path, Requests.back().get(), QDBusConnection::ExportAllSlots);
        Paths.push_back(path);
        return QDBusObjectPath(path);
    }

private:
    std::unique_ptr<QDBusConnection> m_bus;
};

} // namespace qrv::test
