#include "TalkersPanel.h"

#include "AudioMessages.h"
#include "TalkerCache.h"
#include "TalkerMix.h"
#include "TalkerTexts.h"
#include "UnitRegMan.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace qrv {

namespace {

using namespace talkers;

constexpr int TickMs = 100;
// A meter's scale: -60 dBFS (empty) to 0 dBFS (full).
constexpr double MeterFloorDb = -60;

QString Text(TTalkerText text) { return QString::fromStdString(TalkerText(text)); }

// Each talker's own colour, repeating after twelve.
QColor TalkerColour(uint8_t channel)
{
    return QColor::fromHsv(static_cast<int>((channel - 1) * 137 % 360), 150, 230);
}

int XAt(uint32_t timeMs, uint32_t totalMs, int width)
{
    return static_cast<int>(static_cast<double>(timeMs) * width / std::max<uint32_t>(totalMs, 1));
}

} // namespace

// ---- a lane ------------------------------------------------------------------------------------

TTalkerLaneView::TTalkerLaneView(QWidget* parent, QColor colour) : QWidget(parent), m_colour(colour)
{
    setMinimumSize(80, 22);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void TTalkerLaneView::SetLane(const talkers::TTalkerLane* lane, uint32_t analysedMs, uint32_t totalMs)
{
    m_segments = lane ? lane->Segments : std::vector<TSpan>{};
    m_analysedMs = analysedMs;
    m_totalMs = std::max<uint32_t>(totalMs, 1);
    update();
}

void TTalkerLaneView::SetPosition(uint32_t timeMs)
{
    if (XAt(timeMs, m_totalMs, width()) != XAt(m_positionMs, m_totalMs, width())) {
        m_positionMs = timeMs;
        update();
    }
    m_positionMs = timeMs;
}

void TTalkerLaneView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = width(), h = height();
    p.fillRect(rect(), QColor(30, 30, 30));
    // Not analysed yet: shaded.
    const int analysed = std::min(w, XAt(m_analysedMs, m_totalMs, w));
    if (analysed < w)
        p.fillRect(analysed, 0, w - analysed, h, QBrush(QColor(60, 60, 60), Qt::BDiagPattern));
    for (const TSpan& s : m_segments) {
        const int x0 = XAt(s.StartMs, m_totalMs, w);
        const int x1 = std::max(x0 + 1, XAt(s.EndMs, m_totalMs, w));
        p.fillRect(x0, 3, x1 - x0, h - 6, m_colour);
    }
    const int x = XAt(m_positionMs, m_totalMs, w);
    p.fillRect(x, 0, 2, h, Qt::white);
}

void TTalkerLaneView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !OnSeek)
        return;
    const double share = std::clamp(event->position().x() / std::max(1, width()), 0.0, 1.0);
    OnSeek(static_cast<uint32_t>(share * m_totalMs));
}

// ---- a level meter ----------------------------------------------------------------------------

TLevelMeter::TLevelMeter(QWidget* parent) : QWidget(parent)
{
    setFixedSize(44, 12);
}

void TLevelMeter::SetLevel(double level)
{
    level = std::clamp(level, 0.0, 1.0);
    if (std::abs(level - m_level) > 0.005) {
        m_level = level;
        update();
    }
}

void TLevelMeter::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(20, 20, 20));
    const int filled = static_cast<int>(m_level * width());
    QLinearGradient g(0, 0, width(), 0);
    g.setColorAt(0, QColor(40, 180, 80));
    g.setColorAt(0.75, QColor(220, 200, 40));
    g.setColorAt(1, QColor(230, 60, 40));
    p.fillRect(0, 0, filled, height(), g);
    p.setPen(QColor(90, 90, 90));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- the playbar's overlay ---------------------------------------------------------------------

TActivityOverlay::TActivityOverlay(QWidget* playbar) : QWidget(playbar)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(playbar->rect());
    playbar->installEventFilter(this);
}

void TActivityOverlay::SetActivity(std::vector<TSpan> anyone, uint32_t totalMs)
{
    m_anyone = std::move(anyone);
    m_totalMs = std::max<uint32_t>(totalMs, 1);
    update();
}

bool TActivityOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void TActivityOverlay::paintEvent(QPaintEvent*)
{
    if (m_anyone.empty())
        return;
    QPainter p(this);
    const int w = std::max(1, width() - 2 * m_inset);
    const QColor faint(120, 200, 255, 110);
    for (const TSpan& s : m_anyone) {
        const int x0 = m_inset + XAt(s.StartMs, m_totalMs, w);
        const int x1 = std::max(x0 + 1, m_inset + XAt(s.EndMs, m_totalMs, w));
        p.fillRect(x0, height() - 4, x1 - x0, 3, faint);
    }
}

// ---- the panel ----------------------------------------------------------------------------------

TTalkersPanel::TTalkersPanel(QWidget* owner, TTalkerMix* mix, TTalkersPanelHost host)
    : QWidget(owner), m_mix(mix), m_host(std::move(host))
{
    setObjectName(QStringLiteral("TalkersPanel"));
    // The player's dark colours.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(39, 39, 39));
    colours.setColor(QPalette::WindowText, QColor(225, 225, 225));
    colours.setColor(QPalette::Base, QColor(52, 52, 52));
    colours.setColor(QPalette::Text, QColor(235, 235, 235));
    colours.setColor(QPalette::PlaceholderText, QColor(160, 160, 160));
    colours.setColor(QPalette::Button, QColor(62, 62, 62));
    colours.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    setPalette(colours);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    m_status = new QLabel(this);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    m_progress->setFixedWidth(100);
    m_jumpTarget = new QComboBox(this);
    m_skipSilence = new QCheckBox(this);
    m_reset = new QPushButton(this);
    top->addWidget(m_status, 1);
    top->addWidget(m_progress);
    top->addWidget(m_jumpTarget);
    top->addWidget(m_skipSilence);
    top->addWidget(m_reset);
    layout->addLayout(top);
    // The rows scroll when there are more than the panel's height holds.
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // The lanes give way to a narrow window; the rows never scroll sideways.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rowsPage = new QWidget(m_scroll);
    auto* rowsColumn = new QVBoxLayout(rowsPage);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    m_rowsArea = new QWidget(rowsPage);
    m_grid = new QGridLayout(m_rowsArea);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setColumnStretch(1, 1);
    rowsColumn->addWidget(m_rowsArea);
    rowsColumn->addStretch(1);
    m_scroll->setWidget(rowsPage);
    m_scroll->viewport()->setAutoFillBackground(false);
    rowsPage->setAutoFillBackground(false);
    layout->addWidget(m_scroll, 1);

    connect(m_reset, &QPushButton::clicked, this, [this] { ResetTalkers(); });
    // "Skip silence" is the player's option, not the recording's: kept for the next start.
    m_skipSilence->setChecked(TRegMan::LoadSkipSilenceOn());
    connect(m_skipSilence, &QCheckBox::toggled, this, [](bool on) { TRegMan::SaveSkipSilenceOn(on); });
    // Its keys are the window's: the window sees every key of the panel first (but those of a
    // name being edited).

    m_timer = new QTimer(this);
    m_timer->setInterval(TickMs);
    connect(m_timer, &QTimer::timeout, this, [this] { Tick(); });
    m_timer->start();
    ApplyLanguage();
}

TTalkersPanel::~TTalkersPanel() = default;

int TTalkersPanel::DockHeight() const
{
    const QMargins margins = layout()->contentsMargins();
    const int bar = std::max({m_status->sizeHint().height(), m_jumpTarget->sizeHint().height(),
                              m_skipSilence->sizeHint().height(), m_reset->sizeHint().height()});
    const int row = std::max(m_jumpTarget->sizeHint().height(), m_reset->sizeHint().height());
    const int spacing = std::max(0, m_grid->verticalSpacing());
    return margins.top() + bar + layout()->spacing() + DockRows * (row + spacing) + margins.bottom();
}

QString TTalkersPanel::DefaultName(uint8_t channel) const
{
    return Text(TTalkerText::DefaultName).replace(QStringLiteral("%d"), QString::number(channel));
}

void TTalkersPanel::ApplyLanguage()
{
    setWindowTitle(Text(TTalkerText::Title));
    m_skipSilence->setText(Text(TTalkerText::SkipSilence));
    m_reset->setText(Text(TTalkerText::Reset));
    m_jumpTarget->setToolTip(Text(TTalkerText::NextUtterance) + QStringLiteral(" (N) / ") +
                             Text(TTalkerText::PreviousUtterance) + QStringLiteral(" (P)"));
    BuildRows();
    Tick();
}

void TTalkersPanel::SetRecording(const std::string& path)
{
    m_analyzer.reset();
    m_activity.reset();
    m_path = path;
    m_lastSkipTarget = UINT32_MAX;
    if (m_mix)
        m_mix->Reset();
    m_settings = path.empty() ? TTalkerSettings{} : LoadTalkerSettings(DefaultTalkerSettingsFolder(), path);
    for (const auto& [channel, setting] : m_settings)
        ApplyToMix(channel);
    if (!path.empty())
        m_analyzer = std::make_unique<TTalkerAnalyzer>(path, DefaultTalkerCacheFolder());
    BuildRows();
    if (OnActivity)
        OnActivity(TTalkerActivity{});
    Tick();
}

bool TTalkersPanel::AnalysisDone() const
{
    return !m_analyzer || m_analyzer->Done();
}

void TTalkersPanel::BuildRows()
{
    for (const TRow& row : m_rows)
        for (QWidget* w : std::initializer_list<QWidget*>{row.Name, row.Lane, row.Volume, row.VolumeText, row.Mute,
                                                          row.Solo, row.Meter})
            delete w;
    m_rows.clear();
    const QString current = m_jumpTarget->currentData().toString();
    m_jumpTarget->clear();
    m_jumpTarget->addItem(Text(TTalkerText::JumpAnyone), 0);
    if (!m_activity)
        return;
    int r = 0;
    for (const talkers::TTalkerLane& lane : m_activity->Lanes) {
        const uint8_t channel = lane.Channel;
        const TTalkerSetting& setting = m_settings[channel];
        TRow row;
        row.Channel = channel;
        row.Name = new QLineEdit(m_rowsArea);
        row.Name->setFixedWidth(96);
        row.Name->setPlaceholderText(DefaultName(channel));
        row.Name->setText(QString::fromStdString(setting.Name));
        connect(row.Name, &QLineEdit::editingFinished, this, [this, channel, edit = row.Name] {
            QString name = edit->text().trimmed();
            if (name == DefaultName(channel))
                name.clear();
            m_settings[channel].Name = name.toStdString();
            Changed(channel);
            m_jumpTarget->setItemText(m_jumpTarget->findData(channel), name.isEmpty() ? DefaultName(channel) : name);
        });
        row.Lane = new TTalkerLaneView(m_rowsArea, TalkerColour(channel));
        row.Lane->OnSeek = [this](uint32_t ms) {
            if (m_host.Seek)
                m_host.Seek(ms);
        };
        row.Volume = new QSlider(Qt::Horizontal, m_rowsArea);
        row.Volume->setRange(0, static_cast<int>(MaxChannelGain));
        row.Volume->setFixedWidth(80);
        row.Volume->setValue(static_cast<int>(setting.Gain));
        row.VolumeText = new QLabel(QStringLiteral("%1%").arg(setting.Gain), m_rowsArea);
        row.VolumeText->setFixedWidth(40);
        connect(row.Volume, &QSlider::valueChanged, this, [this, channel, label = row.VolumeText](int value) {
            m_settings[channel].Gain = static_cast<uint32_t>(value);
            label->setText(QStringLiteral("%1%").arg(value));
            Changed(channel);
        });
        row.Mute = new QToolButton(m_rowsArea);
        row.Solo = new QToolButton(m_rowsArea);
        for (auto [button, text, on] : {std::tuple{row.Mute, TTalkerText::Mute, setting.Muted},
                                        std::tuple{row.Solo, TTalkerText::Solo, setting.Solo}}) {
            button->setCheckable(true);
            button->setChecked(on);
            button->setText(Text(text));
        }
        connect(row.Mute, &QToolButton::toggled, this, [this, channel](bool on) {
            m_settings[channel].Muted = on;
            Changed(channel);
        });
        connect(row.Solo, &QToolButton::toggled, this, [this, channel](bool on) {
            m_settings[channel].Solo = on;
            Changed(channel);
        });
        row.Meter = new TLevelMeter(m_rowsArea);
        int column = 0;
        for (QWidget* w : std::initializer_list<QWidget*>{row.Name, row.Lane, row.Volume, row.VolumeText, row.Mute,
                                                          row.Solo, row.Meter})
            m_grid->addWidget(w, r, column++);
        ++r;
        m_jumpTarget->addItem(setting.Name.empty() ? DefaultName(channel) : QString::fromStdString(setting.Name),
                              channel);
        m_rows.push_back(row);
    }
    const int again = m_jumpTarget->findData(current);
    m_jumpTarget->setCurrentIndex(std::max(0, again));
    // A fresh row has not seen the activity yet.
    const uint32_t total = std::max(m_host.TotalTimeMs ? m_host.TotalTimeMs() : 0, m_activity->DurationMs);
    for (const TRow& row : m_rows)
        row.Lane->SetLane(m_activity->Lane(row.Channel), m_activity->Complete ? total : m_activity->AnalysedMs, total);
}

void TTalkersPanel::ApplyToMix(uint8_t channel)
{
    if (!m_mix)
        return;
    const TTalkerSetting& s = m_settings[channel];
    m_mix->SetMuted(channel, s.Muted);
    m_mix->SetSolo(channel, s.Solo);
    m_mix->SetGain(channel, s.Gain);
}

void TTalkersPanel::Changed(uint8_t channel)
{
    ApplyToMix(channel);
    if (!m_path.empty())
        SaveTalkerSettings(DefaultTalkerSettingsFolder(), m_path, m_settings);
}

void TTalkersPanel::ResetTalkers()
{
    for (auto& [channel, setting] : m_settings)
        setting = {};
    if (m_mix)
        m_mix->Reset();
    if (!m_path.empty())
        SaveTalkerSettings(DefaultTalkerSettingsFolder(), m_path, m_settings);
    BuildRows();
}

void TTalkersPanel::SetSkipSilence(bool on) { m_skipSilence->setChecked(on); }

bool TTalkersPanel::SkipSilence() const { return m_skipSilence->isChecked(); }

uint8_t TTalkersPanel::JumpChannel() const
{
    return static_cast<uint8_t>(m_jumpTarget->currentData().toInt());
}

bool TTalkersPanel::JumpNext()
{
    if (!m_activity || !m_host.CurrentTimeMs || !m_host.Seek)
        return false;
    const auto target = NextUtterance(*m_activity, m_host.CurrentTimeMs(), JumpChannel());
    if (target)
        m_host.Seek(*target);
    return target.has_value();
}

bool TTalkersPanel::JumpPrevious()
{
    if (!m_activity || !m_host.CurrentTimeMs || !m_host.Seek)
        return false;
    const auto target = PreviousUtterance(*m_activity, m_host.CurrentTimeMs(), JumpChannel());
    if (target)
        m_host.Seek(*target);
    return target.has_value();
}

void TTalkersPanel::Tick()
{
    if (m_analyzer) {
        auto snapshot = m_analyzer->Snapshot();
        if (snapshot && snapshot != m_activity) {
            const bool sameTalkers = m_activity && m_activity->Lanes.size() == snapshot->Lanes.size() &&
                                     std::equal(m_activity->Lanes.begin(), m_activity->Lanes.end(),
                                                snapshot->Lanes.begin(), [](const auto& a, const auto& b) {
                                                    return a.Channel == b.Channel;
                                                });
            m_activity = std::move(snapshot);
            if (sameTalkers) {
                const uint32_t total = std::max(m_host.TotalTimeMs ? m_host.TotalTimeMs() : 0, m_activity->DurationMs);
                for (const TRow& row : m_rows)
                    row.Lane->SetLane(m_activity->Lane(row.Channel),
                                      m_activity->Complete ? total : m_activity->AnalysedMs, total);
            } else {
                BuildRows();
            }
            if (OnActivity)
                OnActivity(*m_activity);
        }
    }
    const bool analysing = m_analyzer && !m_analyzer->Done();
    m_progress->setVisible(analysing);
    if (analysing) {
        const int percent = static_cast<int>(m_analyzer->Progress() * 100);
        m_progress->setValue(percent);
        m_status->setText(Text(TTalkerText::Analysing).replace(QStringLiteral("%d"), QString::number(percent))
                              .replace(QStringLiteral("%%"), QStringLiteral("%")));
    } else {
        m_status->setText(m_rows.empty() && !m_path.empty() ? Text(TTalkerText::NoTalkers) : QString());
    }

    const uint32_t now = m_host.CurrentTimeMs ? m_host.CurrentTimeMs() : 0;
    const bool playing = m_host.Playing && m_host.Playing();
    for (const TRow& row : m_rows) {
        row.Lane->SetPosition(now);
        double level = 0;
        const talkers::TTalkerLane* lane = m_activity ? m_activity->Lane(row.Channel) : nullptr;
        const bool audible = !m_mix || m_mix->Audible(row.Channel);
        if (playing && lane && audible) {
            const double gain = m_settings[row.Channel].Gain / 100.0;
            const double db = lane->LevelAt(now) + TVoiceRule::SilenceDb + (gain > 0 ? 20 * std::log10(gain) : -200);
            level = (db - MeterFloorDb) / -MeterFloorDb;
        }
        row.Meter->SetLevel(level);
    }

    // Skip silence: a jump over a long stretch where nobody speaks, once per stretch.
    if (SkipSilence() && playing && m_activity && m_host.Seek) {
        const auto target = SkipSilenceTarget(*m_activity, now);
        if (target && *target != m_lastSkipTarget) {
            m_lastSkipTarget = *target;
            m_host.Seek(*target);
        }
    }
}

} // namespace qrv
