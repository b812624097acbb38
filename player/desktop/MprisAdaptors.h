/*
 * Two QDBusAbstractAdaptor subclasses, both parented to one TMprisService, expose the root and
 * player MPRIS interfaces. Qt D-Bus builds what is exported from their Q_PROPERTY and slot
 * declarations. The root adaptor answers from the service's identity or with fixed values. The
 * player adaptor reads the player's state anew on every get, so a read is always current. Changes
 * and jumps reach listeners only through the service's Refresh and NotifySeeked, which is why
 * Seeked is declared here.
 */
#pragma once

// The two MPRIS interfaces of TMprisService as Qt D-Bus adaptors. Their properties and slots
// are what the bus exports; each forwards to the service's player.

#include "MprisService.h"

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QVariantMap>

namespace qrv {

// Fixed answers: the player can quit and raise, has no track list, and takes only file URIs.
class TMprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)
public:
    explicit TMprisRootAdaptor(TMprisService& service);
    bool CanQuit() const { return true; }
    bool CanRaise() const { return true; }
    bool HasTrackList() const { return false; }
    // Title is tested before it is called, so when it is unset the Identity is an empty string.
    QString Identity() const { return m_service.Identity().Title ? m_service.Identity().Title() : QString(); }
    QString DesktopEntry() const { return m_service.Identity().DesktopEntry; }
    QStringList SupportedUriSchemes() const { return {QStringLiteral("file")}; }
    QStringList SupportedMimeTypes() const { return m_service.Identity().MimeTypes; }

public slots:
    void Raise();
    void Quit();

private:
    TMprisService& m_service;
};

// Next and Previous do nothing, matching CanGoNext and CanGoPrevious being false.
class TMprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(double Rate READ Rate WRITE SetRate)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(double MinimumRate READ MinimumRate)
    Q_PROPERTY(double MaximumRate READ MaximumRate)
    Q_PROPERTY(bool CanGoNext READ CanGoNext)
    Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
    Q_PROPERTY(bool CanPlay READ CanPlay)
    Q_PROPERTY(bool CanPause READ CanPause)
    Q_PROPERTY(bool CanSeek READ CanSeek)
    Q_PROPERTY(bool CanControl READ CanControl)
public:
    explicit TMprisPlayerAdaptor(TMprisService& service);
    QString PlaybackStatus() const;
    double Rate() const;
    // 0 pauses; a rate outside MinimumRate .. MaximumRate is ignored.
    void SetRate(double rate);
    QVariantMap Metadata() const;
    double Volume() const;
    void SetVolume(double volume);
    qlonglong Position() const;
    double MinimumRate() const;
    double MaximumRate() const;
    bool CanGoNext() const { return false; }
    bool CanGoPrevious() const { return false; }
    bool CanPlay() const;
    bool CanPause() const;
    bool CanSeek() const;
    bool CanControl() const { return true; }

public slots:
    void Next() {}
    void Previous() {}
    void Play();
    void Pause();
    void PlayPause();
    void Stop();
    void Seek(qlonglong Offset);
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position);
    void OpenUri(const QString& Uri);

signals:
    // Emitted through TMprisService::NotifySeeked with the position after a seek, in microseconds.
    void Seeked(qlonglong Position);

private:
    // Formats one named property from a fresh State through the service's PlayerProperty.
    QVariant Property(const char* name) const;
    TMprisService& m_service;
};

} // namespace qrv
