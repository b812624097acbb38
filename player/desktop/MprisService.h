#pragma once

// The player on the session bus as an MPRIS 2 media player, so that media keys, the
// desktop's media widgets and playerctl drive it:
//
//   bus name     org.mpris.MediaPlayer2.BrisaPlayer (".instance<pid>" appended only when the
//                name is taken)
//   object       /org/mpris/MediaPlayer2
//   interfaces   org.mpris.MediaPlayer2 (identity, Raise, Quit) and
//                org.mpris.MediaPlayer2.Player (status, metadata, position, volume, rate,
//                Play/Pause/PlayPause/Stop, Seek, SetPosition, OpenUri)
//
// Every value comes from the IMediaPlayer at the moment it is asked for. Refresh() compares
// the player with the last look and sends one PropertiesChanged for what differs; the owner
// calls it whenever the status, the track, the volume or the rate may have changed.
// NotifySeeked() sends Seeked with the current position after any jump.
//
// Raise, Quit and OpenUri run after the call's reply has gone (opening may ask for a
// password in a dialog, which must not hold the caller); the other methods act at once.
//
// Threads: the thread that creates the service (the window thread); the bus delivers calls
// there.

#include "MediaPlayerState.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace qrv {

class TMprisPlayerAdaptor;

struct TMprisIdentity {
    std::function<QString()> Title; // the program's title, in the language shown now
    QString DesktopEntry; // the desktop file's id without ".desktop"
    QStringList MimeTypes;
};

class TMprisService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* ObjectPath = "/org/mpris/MediaPlayer2";
    static constexpr const char* BaseServiceName = "org.mpris.MediaPlayer2.BrisaPlayer";

    // Registers the object and a bus name on `bus`. A bus that is not connected, or a name
    // that cannot be had, leaves the service unregistered and doing nothing.
    TMprisService(IMediaPlayer& player, TMprisIdentity identity, QDBusConnection bus);
    // Gives the name and the object back.
    ~TMprisService() override;

    // The bus name owned; empty when the service is not registered.
    QString ServiceName() const { return m_serviceName; }
    void Refresh();
    void NotifySeeked();

    IMediaPlayer& Player() { return m_player; }
    const TMprisIdentity& Identity() const { return m_identity; }
    // The player's state and the property value of `name` in it, as the bus carries it.
    QVariant PlayerProperty(const TMediaPlayerState& state, const QString& name) const;

private:
    IMediaPlayer& m_player;
    TMprisIdentity m_identity;
    QDBusConnection m_bus;
    QString m_serviceName;
    TMediaPlayerState m_last;
    TMprisPlayerAdaptor* m_playerAdaptor = nullptr; // a child of this object
};

} // namespace qrv
