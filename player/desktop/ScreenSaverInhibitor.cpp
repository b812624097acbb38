/*
 * Turns each step that the TInhibitDecision returns into a bus call. SetWanted and the destructor
 * pass wishes to the decision, the Inhibit reply handler passes it the answer, and Apply carries
 * out whichever step comes back. Handles are plain prefixed strings built in the reply handler;
 * Release reads the prefix to choose the service and the call. The pending Inhibit and the pending
 * releases are kept so that the destructor can wait for them.
 */
#include "ScreenSaverInhibitor.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QThread>
#include <QVariantMap>

namespace qrv {

namespace {

constexpr const char* ScreenSaverService = "org.freedesktop.ScreenSaver";
constexpr const char* ScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* PortalService = "org.freedesktop.portal.Desktop";
constexpr const char* PortalPath = "/org/freedesktop/portal/desktop";
// Handles carry the way they were taken: "screensaver:<cookie>" or "portal:<request path>".
constexpr const char* ScreenSaverPrefix = "screensaver:";
constexpr const char* PortalPrefix = "portal:";
// The portal's flags: 4 suspend, 8 idle (screen saver and blanking).
constexpr uint32_t PortalIdleAndSuspend = 4 | 8;

// True when the bus daemon has the name now or can start it on demand. No daemon interface counts
// as not offered.
bool Offered(const QDBusConnection& bus, const char* service)
{
    QDBusConnectionInterface* daemon = bus.interface();
    if (daemon == nullptr)
        return false;
    const QString name = QLatin1String(service);
    if (daemon->isServiceRegistered(name).value())
        return true;
    return daemon->activatableServiceNames().value().contains(name);
}

} // namespace

TScreenSaverInhibitor::TScreenSaverInhibitor(QDBusConnection bus, QString application, QString reason, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_application(std::move(application)), m_reason(std::move(reason))
{
}

TScreenSaverInhibitor::~TScreenSaverInhibitor()
{
    // Gives back a held inhibition first, so the release it may issue joins m_releases before the
    // wait at the end.
    Apply(m_decision.Want(false));
    // An inhibition asked for just before the end is given back too once its answer comes.
    // The bus answers on its own thread, so the answer arrives without the event loop.
    if (m_inhibiting != nullptr) {
        QElapsedTimer waited;
        waited.start();
        // Polls instead of running an event loop, so the wait is bounded by ReleaseWaitMs however
        // the desktop behaves.
        while (!m_inhibiting->isFinished() && waited.elapsed() < ReleaseWaitMs)
            QThread::msleep(2);
        // waitForFinished emits finished, so the reply lambda runs here and hands the handle to
        // the decision while this object still exists. An unanswered call is dropped after the
        // timeout.
        if (m_inhibiting->isFinished())
            m_inhibiting->waitForFinished(); // delivers the answer, which releases it
    }
    // Comes after the inhibition wait, because delivering that answer can add one more release to
    // the list.
    for (QDBusPendingCall& release : m_releases)
        release.waitForFinished();
}

void TScreenSaverInhibitor::SetWanted(bool wanted)
{
    Apply(m_decision.Want(wanted));
}

void TScreenSaverInhibitor::Apply(const TInhibitDecision::TStep& step)
{
    switch (step.Action) {
    case TInhibitDecision::TAction::None: break;
    case TInhibitDecision::TAction::Inhibit: Inhibit(); break;
    case TInhibitDecision::TAction::Release: Release(step.Handle); break;
    }
}

void TScreenSaverInhibitor::Inhibit()
{
    QDBusMessage call;
    std::string prefix;
    // The screen saver service is preferred. The portal is asked only when it is absent, and the
    // choice is made again at every inhibition.
    if (m_bus.isConnected() && Offered(m_bus, ScreenSaverService)) {
        call = QDBusMessage::createMethodCall(QLatin1String(ScreenSaverService), QLatin1String(ScreenSaverPath),
                                              QLatin1String(ScreenSaverService), QStringLiteral("Inhibit"));
        call << m_application << m_reason;
        prefix = ScreenSaverPrefix;
    } else if (m_bus.isConnected() && Offered(m_bus, PortalService)) {
        call = QDBusMessage::createMethodCall(QLatin1String(PortalService), QLatin1String(PortalPath),
                                              QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
        call << QString() << PortalIdleAndSuspend << QVariantMap{{QStringLiteral("reason"), m_reason}};
        prefix = PortalPrefix;
    } else {
        // Neither service is reachable, so the decision is told at once that no handle came.
        Apply(m_decision.Answered(std::nullopt));
        return;
    }
    // m_inhibiting marks the call as under way until its reply is processed; the destructor relies
    // on it.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    m_inhibiting = watcher;
    // prefix is captured by value, because the reply arrives after Inhibit has returned.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, prefix](QDBusPendingCallWatcher* done) {
        // The watcher is deleted later, not here, because done is still used below.
        done->deleteLater();
        m_inhibiting = nullptr;
        const QDBusMessage reply = done->reply();
        std::optional<std::string> handle;
        // An error reply, or one without arguments, leaves handle empty, and the decision gets
        // nullopt.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            const QVariant value = reply.arguments().front();
            // A cookie of 42 becomes "screensaver:42", and a portal reply becomes "portal:"
            // followed by the request object path.
            if (prefix == ScreenSaverPrefix && value.canConvert<uint>())
                handle = prefix + std::to_string(value.toUInt());
            else if (prefix == PortalPrefix && value.canConvert<QDBusObjectPath>())
                handle = prefix + value.value<QDBusObjectPath>().path().toStdString();
        }
        Apply(m_decision.Answered(std::move(handle)));
    });
}

void TScreenSaverInhibitor::Release(const std::string& handle)
{
    QDBusMessage call;
    // The handle must start with one of the two prefixes; anything else is ignored.
    if (handle.starts_with(ScreenSaverPrefix)) {
        bool ok = false;
        const uint cookie = QString::fromStdString(handle.substr(std::char_traits<char>::length(ScreenSaverPrefix))).toUInt(&ok);
        // A cookie that does not parse as an unsigned number makes no call.
        if (!ok)
            return;
        call = QDBusMessage::createMethodCall(QLatin1String(ScreenSaverService), QLatin1String(ScreenSaverPath),
                                              QLatin1String(ScreenSaverService), QStringLiteral("UnInhibit"));
        call << cookie;
    } else if (handle.starts_with(PortalPrefix)) {
        const QString request = QString::fromStdString(handle.substr(std::char_traits<char>::length(PortalPrefix)));
        // The portal inhibition ends by closing its request object, whose path is the rest of the
        // handle.
        call = QDBusMessage::createMethodCall(QLatin1String(PortalService), request,
                                              QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Close"));
    } else {
        return;
    }
    // The answer says nothing the player needs; it is only waited for at the end.
    std::erase_if(m_releases, [](const QDBusPendingCall& release) { return release.isFinished(); });
    // Finished releases are pruned just before this push, so the list holds only calls still under
    // way. Each call times out after ReleaseWaitMs.
    m_releases.push_back(m_bus.asyncCall(call, ReleaseWaitMs));
}

} // namespace qrv
