#pragma once

// TfrmBrisaMain: the player's main window. It draws its own frame (a title bar, thin side
// borders and a control bar around the display area), owns the playback engine and the
// recording reader, and turns the user's input into the engine's commands. Behaviour lives in
// the engine; this window shows what the engine asks it to show and forwards input.
//
// Layout (pixels; the frame is 8 wider and 112 higher than the display area):
//
//   pnlTop      27 high     title bar: caps, stretched middle, centred title, minimise,
//                           maximise and close buttons at the right
//   pnlLeft/Right 4 wide    stretched borders
//   pnlControl  85 high     playbar, mute, volume, play, stop, time, open, recent, function,
//                           the resize grip in the bottom-right corner
//   pnlDisp     the rest    the picture, fitted keeping its aspect ratio, on RGB(39, 39, 39)
//
// The controls of the two bars keep the distances to the bar's edges that their anchors name
// when the window is resized (the design size is 520 x 481, also the minimum size).
//
// Threads: the window thread only (the engine's worker hands records to it).

#include "PlaybackEngine.h"
#include "ResumeStore.h"
#include "UnitReadMan.h"
#include "WindowDrag.h"

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QKeyEvent;
class QLabel;
class QMenu;
class QScreen;
class QTimer;
class QTranslator;

namespace qrv {

class TAudioOut;
class TBitmap24;
class TMainDesktop;
class TExportRun;
class TMultiButton_QRV;
class TPlaybarPreview;
class TSlideStrip;
class TMixerInfo;
class TQtMessageWindow;
class TSkinSlider;
class TActivityOverlay;
class TTalkerMix;
class TTalkersPanel;
class TfrmSmallVideo;

// Window modes.
enum TWindowMode : uint8_t { wmVideoSize = 0, wmNormal = 1, wmMaximized = 2, wmFullScreen = 3 };

// A plain widget that paints one skin picture, stretched to its size or at its own size.
class TSkinImage : public QWidget {
    Q_OBJECT
public:
    TSkinImage(QWidget* parent, const QPixmap& picture, bool stretch);
    const QPixmap& Picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_picture;
    bool m_stretch;
};

// The display area: the panel colour and the current picture (imgDisp), stretched into its
// place.
class TDisplayPanel : public QWidget {
    Q_OBJECT
public:
    explicit TDisplayPanel(QWidget* parent);
    // Shows `picture` stretched into `place` (panel coordinates); a null picture empties it.
    void SetPicture(QImage picture, QRect place);
    const QImage& Picture() const { return m_picture; }
    QRect PicturePlace() const { return m_place; }
    // Counts the pictures handed to the panel, and the count when the panel last painted a
    // picture: a picture is on screen once PicturesPainted reaches its number. For
    // measurements and tests.
    uint64_t PicturesShown() const { return m_shown; }
    uint64_t PicturesPainted() const { return m_painted; }
    std::function<void(TDisplayPanel& sender)> OnResized;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage m_picture;
    QRect m_place;
    uint64_t m_shown = 0;
    uint64_t m_painted = 0;
};

// Placement of the window around a display area of `width` x `height` inside `workArea`:
// the window's new rectangle, or none when it does not fit and must be maximised. The window
// keeps its top-left corner unless its right or bottom edge would leave the work area; then it
// moves back just far enough, and never left of or above the work area.
std::optional<QRect> FitWindowRect(QRect window, QRect workArea);

// Where the small window goes beside the main window: right of it, or left of it when it
// would pass the right edge of the work area (`workWidth` wide). When there is no room on
// either side it goes over the bottom-right corner of the display area, clear of the
// on-screen display (top left), the title buttons and the control bar.
QPoint SmallVideoPlace(QRect mainWindow, QSize smallWindow, int workWidth);

// Where a docked small window goes when the main window is at `mainWindow`: at its offset
// `dock`, flipped to the main window's left side when it would pass the right edge of the work
// area (`workWidth` wide) and there is room on the left, or to the right side when it would
// pass the screen's left edge and there is room on the right.
QPoint SmallVideoFollow(QRect mainWindow, QPoint dock, QSize smallWindow, int workWidth);

class TfrmBrisaMain : public QWidget, private IPlaybackView {
    Q_OBJECT

public:
    // `arguments`: the command line after the program's name; the first one, when there is
    // one, is the recording opened 100 ms after the first showing.
    explicit TfrmBrisaMain(QStringList arguments = {}, QWidget* parent = nullptr);
    ~TfrmBrisaMain() override;

    // Opening (every way of opening ends here). Does not play.
    void OpenRecording(const std::string& path);
    // Asks for the recording's password when it has one; true when it may be opened.
    bool CheckPassword(const RecordingHeader& header);
    // The open dialog; true when a file was chosen (it is then open and playing).
    bool OpenFileDialog();
    bool IsFileOpen() const;
    // The folder the open dialog starts in.
    QString OpenDialogFolder() const;

    // WM_OPENREQUEST from a second start: stops what plays, opens the path the second start
    // stored (FileOpen\FilePath) and plays it; a path that names no file does nothing.
    void WMOpenRequest();
    // What a hand-over does with its path (also the desktop's OpenUri): stops what plays,
    // opens `path` and plays it; a path that names no file does nothing.
    void OpenAndPlay(const std::string& path);
    // The desktop session ends (the session manager asks to save, or the process is told to
    // terminate): the teardown runs now, so that a changed header is written and the settings
    // saved even when the process does not get to its normal end. The window closes.
    void WMQueryEndSession();
    // At the first showing when a playback device exists: creates the system volume object
    // unless it exists, with handlers that do nothing (changes made outside the player do not
    // move the slider), reads the system output volume into the volume slider and its hint,
    // and sets the wave line to 100 %, the output unmuted and the wave line unmuted. False
    // when reading or setting failed; the slider then keeps its position.
    bool InitVolumeControl();
    // The system volume object; null before the first showing, without a playback device,
    // and after the session ended.
    TMixerInfo* MixerInfo() { return FMixerInfo.get(); }
    // The teardown: stop, audio server off, worker freed, recording closed (header written
    // back), settings and window position saved. Each step is guarded on its own; runs once
    // (the destructor calls it too). The window takes no more commands afterwards.
    void FormDestroy();
    // The handle of the message window a second start posts WM_OPENREQUEST to; 0 when the
    // message window could not be made (the hand-over then finds no player).
    uint32_t MessageHandle() const;

    // Engine commands.
    void Play();
    void Pause();
    void Stop();

    // Button commands.
    void mbPlayClick();
    void mbStopClick();
    void mbMaximizeClick();

    // The commands of the keys, menus, wheel and sliders (UnitMainCommands.cpp).
    // The key table; true when the key was a command. Sees every key of the window first.
    bool TntFormKeyDown(const QKeyEvent& key);
    // Volume 0..100: the slider, its hint, the system's speaker volume, unmuted, the OSD.
    // Above 100 nothing happens.
    void SetVolume(int volume);
    void VolumeUp();
    void VolumeDown();
    // The player's own mute (audio records are not sent), the mute button and the OSD.
    void SetMute(bool muted);
    void ToggleSmallVideo();
    // Ctrl++ / Ctrl+- / Ctrl+0: the open recording's pictures AvOffsetStepMs later, earlier,
    // or back in step with the sound (`direction` 1, -1, 0); remembered for the recording,
    // with an OSD of the offset.
    void StepAvOffset(int direction);
    static constexpr int32_t AvOffsetStepMs = 10;
    // The recent-files menu from the settings; false (the menu unchanged) when the list is
    // empty.
    bool BuildRecentMenu();
    void RecentItemClick(QAction* item);
    // 1 Korean, 2 English, 3 Japanese, 4 Chinese: the radio item, the stored language (saved
    // at exit), the font, the language file, Qt's own texts and every caption of the window.
    void SetLanguage(int32_t code);
    int32_t Language() const { return FLanguage; }
    // The file information dialog (modal; playback goes on behind it). OK replaces the
    // reader's header (written when the recording is closed) and resyncs the clock.
    void ShowFileInfo();
    // The export dialog, then the export on a worker thread behind a progress dialog with
    // Cancel (not modal: playback goes on). One export at a time.
    void ShowExport();
    TExportRun* Export() const { return m_export.get(); }
    // L: the talkers panel on or off, docked between the picture and the control bar. A
    // normal window grows or shrinks by the panel's height (the picture keeps its size); a
    // maximised or full-screen window keeps its size and the picture gives up the room.
    void ToggleTalkersPanel();
    // The height the talkers panel takes in the window: 0 while it is closed.
    int TalkersHeight() const;
    // Playing goes on from the record at or after `timeMs`, as a release of the playbar
    // there does.
    void SeekToTime(uint32_t timeMs);
    void ShowAbout();
    // Zoom: the video's size times percent / 100, without fitting; leaves full screen first.
    void Zoom(int percent);
    // The playback speed in hundredths (held to 50..200; TPlaybackEngine::SetSpeed): the
    // menu's radio item, the speed beside the time label unless it is 100, the OSD. Lasts
    // while the player runs.
    void SetSpeed(uint32_t percent);
    // [ and ] one step of SpeedStep down or up, with Shift one of SpeedFineStep; Backspace 100.
    void StepSpeed(int direction, bool fine);
    uint32_t Speed() const { return m_engine->Speed(); }
    static constexpr uint32_t SpeedStep = 25;
    static constexpr uint32_t SpeedFineStep = 10;
    // Back to the video's own size (Alt+O); leaves full screen first.
    void OriginalSize();
    // Enter: into full screen, or back to the mode before it.
    void ToggleFullScreen();

    void SetVideoClientSize(int width, int height, bool fit);
    void SetWindowMode(TWindowMode mode);
    void UpdateSmallVideo(bool show);
    void PlaceSmallVideo();
    // The screen that holds the window (the primary one when none does).
    QScreen* WindowScreen() const;

    // Moving by the title bar, the display and the control bar's background, and resizing by
    // the grip.
    TWindowDrag Drag;

    void ShowOSD(const QString& text);
    void HideOSD();

    // The small window's option (saved with the settings).
    bool SmallVideoOn() const { return m_engine->SmallVideoOn(); }

    // Seams for tests: the message box (default MsgBoxEx), the open dialog (default
    // AskForRecording: the chosen path, empty when cancelled), whether a sound output exists
    // (default: SDL_AUDIODRIVER is set, or SDL sees at least one output device) and the
    // system's speaker volume (default: the system volume object's, once it exists).
    std::function<int(QWidget* owner, const QString& text, const QString& caption, unsigned flags)> MessageBox;
    std::function<QString(QWidget* owner, const QString& title, const QString& folder)> ChooseRecording;
    std::function<bool()> SoundOutputExists;
    std::function<void(int volume)> SetSpeakerVolume;

    // The controls, named as the window's layout names them.
    QWidget* pnlMain = nullptr;
    QWidget* pnlTop = nullptr;
    QWidget* pnlLeft = nullptr;
    QWidget* pnlRight = nullptr;
    QWidget* pnlControl = nullptr;
    TDisplayPanel* pnlDisp = nullptr;
    QLabel* lblTitle = nullptr;
    QLabel* lblTime = nullptr;
    QLabel* lblSpeed = nullptr; // the speed, beside the time, while it is not 1.0
    QLabel* lblOSD1 = nullptr;
    QLabel* lblOSD2 = nullptr;
    QLabel* lblOSD3 = nullptr;
    TMultiButton_QRV* mbMinimize = nullptr;
    TMultiButton_QRV* mbMaximize = nullptr;
    TMultiButton_QRV* mbClose = nullptr;
    TMultiButton_QRV* mbMute = nullptr;
    TMultiButton_QRV* mbPlay = nullptr;
    TMultiButton_QRV* mbStop = nullptr;
    TMultiButton_QRV* mbOpen = nullptr;
    TMultiButton_QRV* mbOpened = nullptr;
    TMultiButton_QRV* mbFunction = nullptr;
    TSkinSlider* sldPlaybar = nullptr;
    TSkinSlider* sldVolbar = nullptr;
    TSkinImage* imgResize = nullptr;
    QTimer* tmrDispODS = nullptr;
    // The function menu (also the display's context menu) and the recent-files menu.
    QMenu* pmFunction = nullptr;
    QMenu* pmOpened = nullptr;
    QMenu* mnuPlayM = nullptr;
    QMenu* mnuVideo = nullptr;
    QMenu* mnuAudio = nullptr;
    QMenu* mnuSize = nullptr;
    QMenu* mnuSpeed = nullptr; // after mnuSize: slower, faster, then the speeds as radio items
    QMenu* mnuLang = nullptr;
    QAction* mnuFileOpen = nullptr;
    QAction* mnuFileInfo = nullptr;
    QAction* mnuExport = nullptr;
    QAction* mnuTalkers = nullptr;
    QAction* mnuPlay = nullptr;
    QAction* mnuStop = nullptr;
    QAction* mnuResume = nullptr; // checkable: open recordings where they were left
    QAction* mnuSmallVideo = nullptr;
    QAction* mnuSlideStrip = nullptr; // checkable: the slide strip
    QAction* mnuDefaultColor = nullptr;
    QAction* mnuIncBrightness = nullptr;
    QAction* mnuDecBrightness = nullptr;
    QAction* mnuIncContrast = nullptr;
    QAction* mnuDecContrast = nullptr;
    QAction* mnuIncSaturation = nullptr;
    QAction* mnuDecSaturation = nullptr;
    QAction* mnuVolDown = nullptr;
    QAction* mnuVolUp = nullptr;
    QAction* mnuVolMute = nullptr;
    QAction* mnuX05 = nullptr;
    QAction* mnuX10 = nullptr;
    QAction* mnuX15 = nullptr;
    QAction* mnuX20 = nullptr;
    QAction* mnuSpeedSlower = nullptr;
    QAction* mnuSpeedFaster = nullptr;
    std::vector<QAction*> mnuSpeeds; // 0.5 to 2.0 by 0.25; each one's data is its hundredths
    QAction* mnuOriginalSize = nullptr;
    QAction* mnuFullSize = nullptr;
    QAction* mnuLangKor = nullptr;
    QAction* mnuLangEng = nullptr;
    QAction* mnuLangJpn = nullptr;
    QAction* mnuInfo = nullptr;
    QAction* mnuClose = nullptr;
    QAction* mnuOpened = nullptr;
    QTimer* tmrFileOpen = nullptr;
    QTimer* tmrResume = nullptr; // saves the position while playing
    TfrmSmallVideo* frmSmallVideo = nullptr;
    TPlaybarPreview* pnlPlaybarPreview = nullptr; // the playbar's hover picture
    TSlideStrip* pnlSlideStrip = nullptr;         // the slides along the display's bottom
    TTalkersPanel* talkersPanel = nullptr;
    int m_talkersHeight = 0; // the panel's height while it shows
    TActivityOverlay* playbarActivity = nullptr;

    // State the window keeps.
    std::string FFileName;
    std::string FExeDir;
    bool FSmallVideoPlaced = false;
    int FVideoWidth = 512;
    int FVideoHeight = 369;
    TWindowMode FWindowMode = wmNormal;
    TWindowMode FPrevWindowMode = wmNormal;
    QRect FNormalRect;

    TReadMan& Reader() { return *m_reader; }
    TPlaybackEngine& Engine() { return *m_engine; }
    TAudioOut* AudioOut() { return m_audioOut.get(); }
    const QStringList& Arguments() const { return m_arguments; }
    // The window on the desktop (media player interface, screen-saver inhibition); null
    // after the teardown.
    TMainDesktop* Desktop() { return m_desktop.get(); }

    // Minimum window size and the frame around the display area.
    static constexpr int MinWidth = 520;
    static constexpr int MinHeight = 481;
    static constexpr int FrameWidth = 8;
    static constexpr int FrameHeight = 112;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // IPlaybackView: what the engine shows through the window.
    void ShowPicture(std::shared_ptr<const TBitmap24> picture) override;
    void ClearPicture() override;
    void ShowSmallPicture(std::shared_ptr<const TBitmap24> picture) override;
    void ShowSmallVideo(bool show) override;
    void ShowTimeText(const std::string& text) override;
    void SetPlaybarMaximum(int32_t maximum) override;
    void SetPlaybarPosition(int32_t index) override;
    TPlaybarMetrics PlaybarMetrics() const override;
    void ShowOSD(const std::string& text) override;
    void SetPlayButtonToggle(bool playing) override;

    void CreateControls();
    // The talkers panel and the playbar's activity (UnitMainTalkers.cpp).
    void CreateTalkersPanel();
    void CreateMenus();
    void ApplyMenuTexts();
    void LoadQtTranslations(int32_t code);
    void LayoutBars();
    void FormShow();
    void tmrFileOpenTimer();
    void RecordingOpened(const std::string& path);
    // Keeps the open recording's position for the next time (playing or paused only).
    void RememberPosition(bool durable);
    void ToggleResume();
    void ToggleSlideStrip();
    void ApplyLanguageTexts();
    void DropFiles(const QStringList& paths);
    void ShowError(uint8_t key);
    // Gives the window the platform state `state` (a window manager then knows it is
    // maximised or full screen) and the rectangle `rect`, which the state alone does not give
    // without a window manager.
    void ApplyWindowState(Qt::WindowStates state, QRect rect);
    // pnlDispMouseMove in full screen: the bars show while the mouse is at their edge.
    void FullScreenMouseMove(int y);
    // Carries a docked small window along with the main window (`oldWidth`: its width before
    // a change of size).
    void FollowSmallVideo(int oldWidth = -1);

    struct TAnchored {
        QWidget* Control;
        QRect Design;
        unsigned Anchors;
    };
    std::vector<TAnchored> m_topItems;
    std::vector<TAnchored> m_controlItems;

    QStringList m_arguments;
    std::unique_ptr<TReadMan> m_reader;
    std::unique_ptr<TAudioOut> m_audioOut;
    std::unique_ptr<IAudioPacketSink> m_audioSink;
    std::unique_ptr<TTalkerMix> m_talkerMix; // between the engine and m_audioSink
    std::unique_ptr<TPlaybackEngine> m_engine;
    std::unique_ptr<TQtMessageWindow> m_messageWindow;
    TResumeStore m_resumeStore;
    std::optional<TResumeKey> m_resumeKey; // the open recording's, as it was opened
    std::string m_resumedOsd; // "Resumed at ...", shown again over the play OSD that follows
    std::unique_ptr<TMixerInfo> FMixerInfo;
    std::unique_ptr<TMainDesktop> m_desktop;
    std::unique_ptr<TExportRun> m_export;
    bool m_shown = false;
    bool m_tornDown = false;
    // The controls that move the window when pressed.
    int32_t FLanguage = 0;
    std::unique_ptr<QTranslator> m_qtTranslator;
    int m_wheelAngle = 0; // wheel turns below one notch, kept for the next event
    QList<QWidget*> m_moveHandles;
    // The title bar's images and label: a double click on them maximises or restores.
    QList<QWidget*> m_titleHandles;
};

} // namespace qrv
