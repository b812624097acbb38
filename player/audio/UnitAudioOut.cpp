#include "UnitAudioOut.h"

#include "AplayListUnit.h"
#include "TQtMessageWindow.h"
#include "TcpPeerOwner.h"
#include "_QRV_Utils.h"

#include <QHostAddress>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace qrv {

namespace {

std::string DefaultMixerPath()
{
    if (const char* path = std::getenv("QRV_MIXER_PATH"); path != nullptr && path[0] != '\0') {
        return path;
    }
    const std::string exe = GetExecutablePath();
    const size_t slash = exe.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    return folder + "/CXMixer";
}

// The server: a connection from a process of another user is closed on its bare
// descriptor, before any socket object exists for it, so that a flood of such connections
// costs the owner check and a close each and nothing more.
class TOwnUserServer : public QTcpServer {
protected:
    void incomingConnection(qintptr descriptor) override
    {
        const int fd = static_cast<int>(descriptor);
        const auto owner = FindTcpPeerOwner(fd);
        if (!owner || *owner != ::getuid()) {
            ::close(fd);
            return;
        }
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            ::close(fd);
            return;
        }
        addPendingConnection(socket);
    }
};

} // namespace

struct TAudioOut::TImpl {
    TQtMessageWindow Window;
    QTimer LaunchTimer;
    TOwnUserServer Server;
    // Accepted connections of this user, oldest first; the first is the mixer.
    std::vector<QTcpSocket*> Connections;
};

TAudioOut::TAudioOut(std::string mixerPath, uint16_t preferredPort)
    : m_mixerPath(mixerPath.empty() ? DefaultMixerPath() : std::move(mixerPath))
    , m_preferredPort(preferredPort)
    , m_impl(std::make_unique<TImpl>())
{
    if (!m_impl->Window.IsValid()) {
        throw EAllocateHWndFail();
    }
    m_impl->Window.SetHandler([this](uint32_t msg, uint32_t wParam, uint32_t) {
        // The mixer's per-packet timing messages (and any other) have no effect here.
        if (msg == WM_APLAY_REGISTER) {
            AplayList().AddPlayer(wParam);
        } else if (msg == WM_APLAY_UNREGISTER) {
            AplayList().RemovePlayer(wParam);
        } else if (msg == WM_AUDIO_LATENCY && MixerConnected()) {
            SetLatency(std::min(wParam, MaxAudioLatencyMs));
        }
    });
    m_impl->LaunchTimer.setInterval(LaunchIntervalMs);
    QObject::connect(&m_impl->LaunchTimer, &QTimer::timeout, [this] { LaunchMixer(); });
    QObject::connect(&m_impl->Server, &QTcpServer::newConnection, [this] { AcceptPending(); });
}

TAudioOut::~TAudioOut()
{
    OnConnectionsChanged = nullptr; // its owner may be half gone already
    OnAudioLatency = nullptr;
    m_impl->LaunchTimer.stop();
    CloseConnections();
    m_impl->Server.close();
}

void TAudioOut::SetActive(bool value)
{
    m_active = value;
    if (value) {
        if (!m_impl->Server.isListening()) {
            Listen();
        }
        if (!m_impl->LaunchTimer.isActive()) {
            m_impl->LaunchTimer.start();
        }
    } else {
        CloseConnections();
        m_impl->Server.close();
        m_impl->LaunchTimer.stop();
    }
}

void TAudioOut::Listen()
{
    // Loopback only: the sound of a recording is for this machine's user, not the network.
    // Ports below 1024 need privileges on Linux, so 799 usually falls through to a free
    // port, which then goes on the mixer's command line.
    if (m_preferredPort != 0 && m_impl->Server.listen(QHostAddress::LocalHost, m_preferredPort)) {
        return;
    }
    m_impl->Server.listen(QHostAddress::LocalHost, 0);
}

void TAudioOut::AcceptPending()
{
    bool changed = false;
    while (QTcpSocket* socket = m_impl->Server.nextPendingConnection()) {
        SetTcpNoDelay(static_cast<int>(socket->socketDescriptor()), true);
        // The mixer never writes; whatever a peer sends is thrown away so that it cannot
        // fill the player's memory.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->skip(socket->bytesAvailable()); });
        // A socket error closes that connection; the mixer then ends and a new one starts.
        QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
            if (socket->state() != QAbstractSocket::UnconnectedState) {
                socket->abort();
            }
        });
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, [this, socket] {
            auto& list = m_impl->Connections;
            const auto found = std::find(list.begin(), list.end(), socket);
            if (found == list.end()) {
                return;
            }
            list.erase(found);
            socket->deleteLater();
            ConnectionsChanged();
        });
        m_impl->Connections.push_back(socket);
        changed = true;
    }
    if (changed) {
        ConnectionsChanged();
    }
}

void TAudioOut::ConnectionsChanged()
{
    if (m_impl->Connections.empty()) {
        SetLatency(0); // the next mixer reports its own
    }
    if (OnConnectionsChanged) {
        OnConnectionsChanged(*this);
    }
}

void TAudioOut::SetLatency(uint32_t ms)
{
    if (ms == m_latencyMs) {
        return;
    }
    m_latencyMs = ms;
    if (OnAudioLatency) {
        OnAudioLatency(ms);
    }
}

void TAudioOut::CloseConnections()
{
    // Taken out of the list first: abort() announces the disconnection synchronously.
    std::vector<QTcpSocket*> connections;
    connections.swap(m_impl->Connections);
    for (QTcpSocket* socket : connections) {
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    }
    if (!connections.empty()) {
        ConnectionsChanged();
    }
}

bool TAudioOut::SendPacket(const void* buffer, int32_t count, int32_t channel)
{
    if (static_cast<uint32_t>(channel) - 1u >= 255u) {
        return false;
    }
    if (m_impl->Connections.empty() || count <= 0 || buffer == nullptr) {
        return true;
    }
    QTcpSocket* mixer = m_impl->Connections.front();
    // The socket keeps whatever the system does not take at once and writes it as soon as
    // it can, so a packet always goes out whole behind the ones before it. Only a packet
    // that would pass the cap is dropped, and then entirely.
    if (mixer->bytesToWrite() + count > MaxPendingSendBytes) {
        return true;
    }
    mixer->write(static_cast<const char*>(buffer), count);
    mixer->flush();
    return true;
}

void TAudioOut::LaunchMixer()
{
    if (!m_impl->Connections.empty() || !m_impl->Server.isListening()) {
        return;
    }
    const QStringList arguments{QString::number(WindowHandle()), QString::number(MixerStartCodec),
                                QString::number(m_impl->Server.serverPort())};
    // Detached: the mixer runs in the background without a window, and the double fork
    // behind startDetached leaves no child of ours to reap. A missing executable simply
    // fails again a second later.
    QProcess::startDetached(QString::fromStdString(m_mixerPath), arguments);
}

uint32_t TAudioOut::WindowHandle() const
{
    return m_impl->Window.Handle();
}

uint16_t TAudioOut::ServerPort() const
{
    return m_impl->Server.isListening() ? m_impl->Server.serverPort() : 0;
}

bool TAudioOut::MixerConnected() const
{
    return !m_impl->Connections.empty();
}

int TAudioOut::ConnectionCount() const
{
    return static_cast<int>(m_impl->Connections.size());
}

int64_t TAudioOut::PendingSendBytes() const
{
    return m_impl->Connections.empty() ? 0 : m_impl->Connections.front()->bytesToWrite();
}

} // namespace qrv
