/*
 * Adapts the main window to the desktop's media-player interface: each IMediaPlayer call is
 * answered from the window's engine, reader and sliders, or passed on to the window's own
 * commands. The constructor creates the MPRIS service and the screen-saver inhibitor only when a
 * session bus is configured and connected, and every later method checks those pointers, so
 * without a bus they do nothing. RecordingOpened counts openings for the track id, and
 * StateChanged republishes the state and asks for the inhibition while the engine plays. Times are
 * microseconds on the bus and milliseconds in the records, converted by factors of 1000.
 */
#include "MainDesktop.h"

#include "HeaderTextCodec.h"
#include "LangString.h"
#include "MprisService.h"
#include "ScreenSaverInhibitor.h"
#include "SessionBus.h"
#include "SkinSlider.h"
#include "UnitFileType.h"
#include "UnitMain.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace qrv {

namespace {

// Callers pass an index already inside 0..Count()-1.
int32_t PlayTimeAt(const TReadMan& reader, int32_t index)
{
    TRecordInfoView view;
    reader.GetRecordInfo(index, view);
    return static_cast<int32_t>(view.PlayTime);
}

} // namespace

TMainDesktop::TMainDesktop(TfrmBrisaMain& window) : m_window(window)
{
    // These early returns leave both m_mpris and m_inhibitor null.
    if (!SessionBusConfigured())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    std::string desktopId = PlayerDesktopId;
    // Cuts off the last eight characters, the length of ".desktop", so an id "x.desktop" becomes
    // "x".
    desktopId.erase(desktopId.size() - std::char_traits<char>::length(".desktop"));
    // The title is given as a function, not a text, so it is looked up in the language table each
    // time it is asked for.
    TMprisIdentity identity{[] { return Lang(MLMSG_MAIN_00); }, QString::fromStdString(desktopId),
                            {QLatin1String(RecordingMimeType)}};
    m_mpris = std::make_unique<TMprisService>(*this, std::move(identity), bus);
    m_inhibitor = std::make_unique<TScreenSaverInhibitor>(bus, QStringLiteral("Brisa Player"),
                                                          QStringLiteral("Playing a recording"));
}

TMainDesktop::~TMainDesktop() = default;

std::string TMainDesktop::ServiceName() const
{
    return m_mpris ? m_mpris->ServiceName().toStdString() : std::string();
}

void TMainDesktop::RecordingOpened()
{
    // The count feeds TrackIdFor in State, so the published track id changes with each opening,
    // even of the same file.
    ++m_openings;
    StateChanged();
}

void TMainDesktop::StateChanged()
{
    if (m_mpris)
        m_mpris->Refresh();
    if (m_inhibitor)
        m_inhibitor->SetWanted(m_window.Engine().PlayState() == psPlaying);
}

void TMainDesktop::Seeked()
{
    if (m_mpris)
        m_mpris->NotifySeeked();
}

TMediaPlayerState TMainDesktop::State() const
{
    TMediaPlayerState state;
    TPlaybackEngine& engine = m_window.Engine();
    switch (engine.PlayState()) {
    case psPlaying: state.Status = TPlaybackStatus::Playing; break;
    case psPaused: state.Status = TPlaybackStatus::Paused; break;
    // Any engine state other than playing or paused is published as Stopped.
    default: state.Status = TPlaybackStatus::Stopped; break;
    }
    state.Volume = VolumeFromPercent(m_window.sldVolbar->Position());
    // Speeds are percentages: 100 becomes a rate of 1.0.
    state.Rate = m_window.Speed() / 100.0;
    state.MinimumRate = MinSpeed / 100.0;
    state.MaximumRate = MaxSpeed / 100.0;
    const bool open = m_window.IsFileOpen();
    // Play, pause and seek are all offered only while a file is open.
    state.CanPlay = state.CanPause = state.CanSeek = open;
    if (open) {
        TReadMan& reader = m_window.Reader();
        TMediaTrack track;
        track.TrackId = TrackIdFor(m_openings);
        // Widened to 64 bits before multiplying: two hours, 7,200,000 ms, gives 7,200,000,000 µs,
        // beyond 32 bits.
        track.LengthUs = int64_t{engine.TotalTime()} * 1000;
        const QString path = QString::fromStdString(reader.FileName());
        track.Title = QFileInfo(path).fileName().toStdString();
        track.Url = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toStdString();
        // The summary is decoded from the header and its CRLF line ends become LF.
        track.Comment = QString::fromStdString(DecodeSummary(reader.Header().SummaryText.Text()))
                            .replace(QLatin1String("\r\n"), QLatin1String("\n"))
                            .toStdString();
        state.Track = std::move(track);
    }
    return state;
}

int64_t TMainDesktop::PositionUs() const
{
    if (!m_window.IsFileOpen())
        return 0;
    const TReadMan& reader = m_window.Reader();
    const int32_t count = reader.Count();
    if (count <= 0)
        return 0;
    // The current index is clamped into the records, so an index of -1 reads record 0 and one past
    // the end reads the last.
    return int64_t{PlayTimeAt(reader, std::clamp(m_window.Engine().CurIndex(), 0, count - 1))} * 1000;
}

void TMainDesktop::Play() { m_window.Play(); }
void TMainDesktop::Pause() { m_window.Pause(); }

void TMainDesktop::PlayPause()
{
    if (m_window.Engine().PlayState() == psPlaying)
        m_window.Pause();
    else
        m_window.Play();
}

void TMainDesktop::Stop() { m_window.Stop(); }

void TMainDesktop::SeekTo(int64_t positionUs)
{
    if (!m_window.IsFileOpen())
        return;
    const TReadMan& reader = m_window.Reader();
    const int32_t count = reader.Count();
    if (count <= 0)
        return;
    // The first record at or after the time (play times never go back); the last one when
    // the time is past them all.
    const int64_t ms = positionUs / 1000;
    int32_t low = 0;
    int32_t high = count - 1;
    // Example: play times 0, 500, 1000, 1500 ms and 700 ms asked: middle 1 (500 < 700) sets low to
    // 2, middle 2 (1000) sets high to 2, so record 2 is chosen.
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (PlayTimeAt(reader, middle) < ms)
            low = middle + 1;
        else
            high = middle;
    }
    // What a playbar release at that record does: the thumb goes there, then the engine.
    m_window.sldPlaybar->SetPosition(low);
    m_window.Engine().PlaybarStopChanged(low);
}

void TMainDesktop::SetVolume(double volume) { m_window.SetVolume(PercentFromVolume(volume)); }

void TMainDesktop::SetRate(double rate)
{
    // A rate of 1.25 becomes 125 percent, rounded to the nearest whole percent.
    m_window.SetSpeed(static_cast<uint32_t>(std::lround(rate * 100)));
}

void TMainDesktop::OpenUri(const std::string& uri)
{
    const QUrl url(QString::fromStdString(uri));
    // A file URL opens its local path, a text without a scheme is opened as a path, and any other
    // scheme is ignored.
    if (url.isLocalFile())
        m_window.OpenAndPlay(url.toLocalFile().toStdString());
    else if (url.scheme().isEmpty())
        m_window.OpenAndPlay(uri);
}

void TMainDesktop::Raise()
{
    // A minimized window is restored first, then shown, raised and given focus.
    if (m_window.isMinimized())
        m_window.showNormal();
    m_window.show();
    m_window.raise();
    m_window.activateWindow();
}

void TMainDesktop::Quit() { m_window.close(); }

} // namespace qrv
