#pragma once

// The main window on the desktop: TMainDesktop is the window as the desktop's media controls
// see it (IMediaPlayer over the window's commands and its engine), publishes it on the
// session bus (TMprisService) and keeps the screen awake while a recording plays
// (TScreenSaverInhibitor). Without a session bus it does nothing.
//
// The window tells it what happened: RecordingOpened after every opening, StateChanged after
// every change of the play state and the volume, Seeked after a playbar release. It is
// destroyed in the window's teardown, before the engine: the inhibition is given back and
// the bus name released then.
//
// Threads: the window thread.

#include "MediaPlayerState.h"

#include <cstdint>
#include <memory>

namespace qrv {

class TfrmBrisaMain;
class TMprisService;
class TScreenSaverInhibitor;

class TMainDesktop final : public IMediaPlayer {
public:
    explicit TMainDesktop(TfrmBrisaMain& window);
    ~TMainDesktop() override;
    TMainDesktop(const TMainDesktop&) = delete;
    TMainDesktop& operator=(const TMainDesktop&) = delete;

    void RecordingOpened();
    void StateChanged();
    void Seeked();

    // The bus name of the media player interface; empty when it is not on a bus.
    std::string ServiceName() const;

    // IMediaPlayer.
    TMediaPlayerState State() const override;
    int64_t PositionUs() const override;
    void Play() override;
    void Pause() override;
    void PlayPause() override;
    void Stop() override;
    void SeekTo(int64_t positionUs) override;
    void SetVolume(double volume) override;
    void SetRate(double rate) override;
    void OpenUri(const std::string& uri) override;
    void Raise() override;
    void Quit() override;

private:
    TfrmBrisaMain& m_window;
    uint64_t m_openings = 0;
    std::unique_ptr<TMprisService> m_mpris;
    std::unique_ptr<TScreenSaverInhibitor> m_inhibitor;
};

} // namespace qrv
