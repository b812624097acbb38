/*
 * Publishes the player on the session bus under the MPRIS object path. The constructor snapshots
 * the state, creates both adaptors as its children, registers the object, then takes the first
 * free of two service names. An empty m_serviceName means nothing is published, and it silences
 * Refresh, NotifySeeked and the destructor. Refresh is how changes reach the bus: it compares the
 * player's state with the last snapshot and sends one PropertiesChanged signal carrying the
 * changed values. Raise, Quit and OpenUri are deferred to the event loop; the other calls act on
 * the player at once.
 */
#include "MprisService.h"

#include "MprisAdaptors.h"

#include <QDBusMessage>
#include <QTimer>

#include <unistd.h>

namespace qrv {

namespace {

// Sent as the first argument of PropertiesChanged, naming the interface whose properties changed.
constexpr const char* PlayerInterface = "org.mpris.MediaPlayer2.Player";
// The track id of "no track" that the interface reserves.
constexpr const char* NoTrackId = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// With no track the map holds only mpris:trackid set to NoTrackId. xesam:comment is added only
// when there is a summary, and it goes as a list of strings.
QVariantMap MetadataMap(const std::optional<TMediaTrack>& track)
{
    QVariantMap map;
    if (!track) {
        map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(NoTrackId)));
        return map;
    }
    map.insert(QStringLiteral("mpris:trackid"),
               QVariant::fromValue(QDBusObjectPath(QString::fromStdString(track->TrackId))));
    // Cast to qlonglong so the length is carried as a 64-bit integer.
    map.insert(QStringLiteral("mpris:length"), QVariant::fromValue(static_cast<qlonglong>(track->LengthUs)));
    map.insert(QStringLiteral("xesam:title"), QString::fromStdString(track->Title));
    map.insert(QStringLiteral("xesam:url"), QString::fromStdString(track->Url));
    if (!track->Comment.empty())
        map.insert(QStringLiteral("xesam:comment"), QStringList{QString::fromStdString(track->Comment)});
    return map;
}

} // namespace

TMprisService::TMprisService(IMediaPlayer& player, TMprisIdentity identity, QDBusConnection bus)
    : m_player(player), m_identity(std::move(identity)), m_bus(std::move(bus))
{
    // Snapshot taken first, so the first Refresh reports only changes made after construction.
    m_last = m_player.State();
    // The service becomes each adaptor's parent, so Qt deletes both with it. The root adaptor's
    // pointer is not kept because nothing is emitted through it.
    new TMprisRootAdaptor(*this);
    m_playerAdaptor = new TMprisPlayerAdaptor(*this);
    // When the bus is down or the object cannot be registered, m_serviceName stays empty.
    if (!m_bus.isConnected() || !m_bus.registerObject(QLatin1String(ObjectPath), this))
        return;
    const QString base = QLatin1String(BaseServiceName);
    // Tries the base name first, then one with ".instance" and the process id, so a second player
    // can still take a name. Process 4321 gets base + ".instance4321".
    for (const QString& name : {base, base + QStringLiteral(".instance") + QString::number(::getpid())}) {
        if (m_bus.registerService(name)) {
            m_serviceName = name;
            return;
        }
    }
    // Neither name was free, so the object is removed too and nothing is left half published.
    m_bus.unregisterObject(QLatin1String(ObjectPath));
}

TMprisService::~TMprisService()
{
    // Nothing was published, so there is nothing to undo.
    if (m_serviceName.isEmpty())
        return;
    m_bus.unregisterService(m_serviceName);
    m_bus.unregisterObject(QLatin1String(ObjectPath));
}

// Maps a property name to its value in `state`. Names not listed, Position among them, give an
// invalid QVariant.
QVariant TMprisService::PlayerProperty(const TMediaPlayerState& state, const QString& name) const
{
    if (name == QLatin1String("PlaybackStatus"))
        return QString::fromLatin1(PlaybackStatusName(state.Status));
    if (name == QLatin1String("Metadata"))
        return MetadataMap(state.Track);
    if (name == QLatin1String("Volume"))
        return state.Volume;
    if (name == QLatin1String("Rate"))
        return state.Rate;
    if (name == QLatin1String("MinimumRate"))
        return state.MinimumRate;
    if (name == QLatin1String("MaximumRate"))
        return state.MaximumRate;
    if (name == QLatin1String("CanPlay"))
        return state.CanPlay;
    if (name == QLatin1String("CanPause"))
        return state.CanPause;
    if (name == QLatin1String("CanSeek"))
        return state.CanSeek;
    return {};
}

void TMprisService::Refresh()
{
    const TMediaPlayerState now = m_player.State();
    const std::vector<std::string> changed = ChangedProperties(m_last, now);
    // The snapshot advances even when nothing is sent, so each change is reported at most once.
    m_last = now;
    if (changed.empty() || m_serviceName.isEmpty())
        return;
    QVariantMap values;
    for (const std::string& name : changed) {
        const QString key = QString::fromStdString(name);
        values.insert(key, PlayerProperty(now, key));
    }
    // Built by hand: the interface name, the map of changed values, and an empty list of
    // invalidated properties.
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(ObjectPath),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(PlayerInterface) << values << QStringList();
    m_bus.send(signal);
}

void TMprisService::NotifySeeked()
{
    // The position is read now, after the seek has been made.
    if (!m_serviceName.isEmpty())
        emit m_playerAdaptor->Seeked(static_cast<qlonglong>(m_player.PositionUs()));
}

// ---- org.mpris.MediaPlayer2 -------------------------------------------------------------------

TMprisRootAdaptor::TMprisRootAdaptor(TMprisService& service) : QDBusAbstractAdaptor(&service), m_service(service) {}

void TMprisRootAdaptor::Raise()
{
    // Deferred so the bus call is answered before the player acts. With the service as context,
    // the call is dropped if the service is destroyed first.
    QTimer::singleShot(0, &m_service, [service = &m_service] { service->Player().Raise(); });
}

void TMprisRootAdaptor::Quit()
{
    QTimer::singleShot(0, &m_service, [service = &m_service] { service->Player().Quit(); });
}

// ---- org.mpris.MediaPlayer2.Player ------------------------------------------------------------

TMprisPlayerAdaptor::TMprisPlayerAdaptor(TMprisService& service)
    : QDBusAbstractAdaptor(&service), m_service(service)
{
}

QVariant TMprisPlayerAdaptor::Property(const char* name) const
{
    return m_service.PlayerProperty(m_service.Player().State(), QLatin1String(name));
}

QString TMprisPlayerAdaptor::PlaybackStatus() const { return Property("PlaybackStatus").toString(); }
// These getters read the state field directly instead of going through PlayerProperty.
double TMprisPlayerAdaptor::Rate() const { return m_service.Player().State().Rate; }
QVariantMap TMprisPlayerAdaptor::Metadata() const { return Property("Metadata").toMap(); }
double TMprisPlayerAdaptor::Volume() const { return m_service.Player().State().Volume; }
qlonglong TMprisPlayerAdaptor::Position() const { return m_service.Player().PositionUs(); }
double TMprisPlayerAdaptor::MinimumRate() const { return m_service.Player().State().MinimumRate; }
double TMprisPlayerAdaptor::MaximumRate() const { return m_service.Player().State().MaximumRate; }
bool TMprisPlayerAdaptor::CanPlay() const { return m_service.Player().State().CanPlay; }
bool TMprisPlayerAdaptor::CanPause() const { return m_service.Player().State().CanPause; }
bool TMprisPlayerAdaptor::CanSeek() const { return m_service.Player().State().CanSeek; }

void TMprisPlayerAdaptor::SetRate(double rate)
{
    const TMediaPlayerState state = m_service.Player().State();
    // A rate of 0 pauses whatever the range is, and never reaches SetRate, which is never passed
    // 0.
    if (rate == 0) {
        m_service.Player().Pause();
        return;
    }
    // Rates outside the range are ignored, NaN among them, since both comparisons are false.
    if (rate >= state.MinimumRate && rate <= state.MaximumRate)
        m_service.Player().SetRate(rate);
}

void TMprisPlayerAdaptor::SetVolume(double volume)
{
    // The round trip through percent holds the value to 0..1 and snaps it to the slider's 1%
    // steps: 0.374 gives 0.37, 2.5 gives 1.0 and NaN gives 0.
    m_service.Player().SetVolume(VolumeFromPercent(PercentFromVolume(volume)));
}

void TMprisPlayerAdaptor::Play() { m_service.Player().Play(); }
void TMprisPlayerAdaptor::Pause() { m_service.Player().Pause(); }
void TMprisPlayerAdaptor::PlayPause() { m_service.Player().PlayPause(); }
void TMprisPlayerAdaptor::Stop() { m_service.Player().Stop(); }

void TMprisPlayerAdaptor::Seek(qlonglong Offset)
{
    IMediaPlayer& player = m_service.Player();
    const TMediaPlayerState state = player.State();
    // Ignored when seeking is not allowed or no recording is open.
    if (!state.CanSeek || !state.Track)
        return;
    // No target means the seek would pass the end, and the call is ignored because there is no
    // next track.
    if (const std::optional<int64_t> target = RelativeSeekTarget(player.PositionUs(), Offset, state.Track->LengthUs)) {
        player.SeekTo(*target);
        m_service.NotifySeeked();
    }
}

void TMprisPlayerAdaptor::SetPosition(const QDBusObjectPath& TrackId, qlonglong Position)
{
    IMediaPlayer& player = m_service.Player();
    const TMediaPlayerState state = player.State();
    // Only CanSeek is checked here; a missing track is handled by AbsoluteSeekTarget.
    if (!state.CanSeek)
        return;
    // The path is compared with the open track's id, so an id from an earlier opening is ignored.
    if (const std::optional<int64_t> target = AbsoluteSeekTarget(state.Track, TrackId.path().toStdString(), Position)) {
        player.SeekTo(*target);
        m_service.NotifySeeked();
    }
}

void TMprisPlayerAdaptor::OpenUri(const QString& Uri)
{
    // The URI is converted now and captured by value, because the QString reference does not
    // outlive this call.
    QTimer::singleShot(0, &m_service, [service = &m_service, uri = Uri.toStdString()] { service->Player().OpenUri(uri); });
}

} // namespace qrv
