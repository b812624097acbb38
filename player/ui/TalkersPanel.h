#pragma once

// The talkers panel: one row per audio channel of the open recording, with the talker's
// name (editable), a lane of when they speak over the whole recording with the play
// position on it (a click seeks there), a volume slider 0-200 %, mute and solo, and a
// level meter while playing; above the rows the analysis's progress, the jump target of
// N/P (anyone or one talker), "skip silence" and a reset of everything to its start.
//
// It is docked in the main window, below the picture (L shows and hides it), with a fixed
// height of DockRows rows; more talkers scroll. The analysis runs from
// the moment a recording opens, whether the panel shows or not: the playbar's faint
// activity (TActivityOverlay) and the jumps need it too. Names, volumes, mutes and solos
// go to the player's talker mix at once and are kept for the recording (TalkerSettings).

#include "TalkerActivity.h"
#include "TalkerAnalysis.h"
#include "TalkerSettings.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSlider;
class QTimer;
class QToolButton;

namespace qrv {

class TTalkerMix;

// What the panel asks of the player.
struct TTalkersPanelHost {
    std::function<uint32_t()> CurrentTimeMs;
    std::function<uint32_t()> TotalTimeMs;
    std::function<bool()> Playing;
    // Goes on from this play time, as a release of the playbar there does.
    std::function<void(uint32_t timeMs)> Seek;
};

// A lane: the talker's speech over the recording, the part not yet analysed shaded, and
// the play position.
class TTalkerLaneView : public QWidget {
    Q_OBJECT
public:
    TTalkerLaneView(QWidget* parent, QColor colour);
    void SetLane(const talkers::TTalkerLane* lane, uint32_t analysedMs, uint32_t totalMs);
    void SetPosition(uint32_t timeMs);
    std::function<void(uint32_t timeMs)> OnSeek;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QColor m_colour;
    std::vector<talkers::TSpan> m_segments;
    uint32_t m_analysedMs = 0;
    uint32_t m_totalMs = 1;
    uint32_t m_positionMs = 0;
};

// A level meter, 0 to 1.
class TLevelMeter : public QWidget {
    Q_OBJECT
public:
    explicit TLevelMeter(QWidget* parent);
    void SetLevel(double level);
    double Level() const { return m_level; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_level = 0;
};

// The combined activity drawn faintly over the playbar; takes no input.
class TActivityOverlay : public QWidget {
    Q_OBJECT
public:
    explicit TActivityOverlay(QWidget* playbar);
    void SetActivity(std::vector<talkers::TSpan> anyone, uint32_t totalMs);
    // Horizontal inset of the ruler inside the playbar (half the thumb).
    void SetInset(int inset) { m_inset = inset; update(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<talkers::TSpan> m_anyone;
    uint32_t m_totalMs = 1;
    int m_inset = 0;
};

class TTalkersPanel : public QWidget {
    Q_OBJECT
public:
    // `mix` may be null (no sound output): the volume, mute and solo are then only kept.
    TTalkersPanel(QWidget* owner, TTalkerMix* mix, TTalkersPanelHost host);
    ~TTalkersPanel() override;

    static constexpr int DockRows = 4;
    // The panel's height in the window: its bar and DockRows rows.
    int DockHeight() const;

    // A recording opened: its analysis starts (or comes from the cache) and its kept
    // settings apply. Empty: none open.
    void SetRecording(const std::string& path);
    // The texts in the current language.
    void ApplyLanguage();
    // N and P: the next or previous utterance of the jump target; false when there is none.
    bool JumpNext();
    bool JumpPrevious();
    // Everyone back to the start (name, 100 %, not muted, not soloed), kept so.
    void ResetTalkers();
    void SetSkipSilence(bool on);
    bool SkipSilence() const;

    std::shared_ptr<const talkers::TTalkerActivity> Activity() const { return m_activity; }
    // The analysis has ended (or there is no recording).
    bool AnalysisDone() const;
    const talkers::TTalkerSettings& Settings() const { return m_settings; }
    // Called when the activity grows (for the playbar's overlay).
    std::function<void(const talkers::TTalkerActivity& activity)> OnActivity;

    // One row's controls, for tests.
    struct TRow {
        uint8_t Channel = 0;
        QLineEdit* Name = nullptr;
        TTalkerLaneView* Lane = nullptr;
        QSlider* Volume = nullptr;
        QLabel* VolumeText = nullptr;
        QToolButton* Mute = nullptr;
        QToolButton* Solo = nullptr;
        TLevelMeter* Meter = nullptr;
    };
    const std::vector<TRow>& Rows() const { return m_rows; }
    // Runs one round of the panel's timer now (tests).
    void Tick();

private:
    void BuildRows();
    void ApplyToMix(uint8_t channel);
    void Changed(uint8_t channel);
    uint8_t JumpChannel() const;
    QString DefaultName(uint8_t channel) const;

    TTalkerMix* m_mix;
    TTalkersPanelHost m_host;
    std::string m_path;
    std::unique_ptr<talkers::TTalkerAnalyzer> m_analyzer;
    std::shared_ptr<const talkers::TTalkerActivity> m_activity;
    talkers::TTalkerSettings m_settings;
    std::vector<TRow> m_rows;
    uint32_t m_lastSkipTarget = UINT32_MAX;

    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QComboBox* m_jumpTarget = nullptr;
    QCheckBox* m_skipSilence = nullptr;
    QPushButton* m_reset = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rowsArea = nullptr;
    QGridLayout* m_grid = nullptr;
    QTimer* m_timer = nullptr;
};

} // namespace qrv
