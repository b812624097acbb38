/*
 * Shows a floating preview above the playbar slider. An event filter on the slider turns hovering
 * into ShowAt, which maps the pointer to a record, the record to a key frame and asks
 * TKeyFramePreviews for that frame's picture. A picture that is not ready yet arrives later: the
 * worker's callback is posted to this widget's thread and PictureReady puts it in the box if that
 * key is still shown. Place sizes the box from the picture, or from the key frame's proportions,
 * and keeps it inside the parent window.
 */
#include "PlaybarPreview.h"

#include "PlaybackEngine.h"
#include "SkinSlider.h"
#include "UnitSmallVideo.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace qrv {

namespace {

constexpr int Border = 3;
constexpr int TimeHeight = 18;
constexpr int Gap = 6; // between the box and the playbar
const QColor Panel(39, 39, 39);
const QColor Edge(58, 61, 68);
const QColor Text(196, 200, 207);

} // namespace

TPlaybarPreview::TPlaybarPreview(QWidget* window, TSkinSlider* slider, std::function<uint32_t(int32_t)> timeAt)
    : QWidget(window), m_slider(slider), m_sliderObject(slider), m_timeAt(std::move(timeAt))
{
    setObjectName(QStringLiteral("pnlPlaybarPreview"));
    // The box lets the mouse through, so its appearance under the pointer does not take events
    // away from the slider.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    // Tracking makes moves without a button pressed reach the filter.
    slider->setMouseTracking(true);
    slider->installEventFilter(this);
}

TPlaybarPreview::~TPlaybarPreview()
{
    m_previews.reset(); // the worker ends before the window it reports to
}

void TPlaybarPreview::SetRecording(const std::string& fileName, std::vector<TKeyFramePreviews::TKeyFrame> keys)
{
    hide();
    m_key = -1;
    m_picture = QImage();
    // The old worker goes before a new one is made; the reset key and picture keep a previous
    // recording's frame from showing.
    m_previews.reset();
    if (keys.empty())
        return;
    // The worker's news comes to this thread as a queued call; it names the key frame, so
    // news from an earlier recording's worker (already gone) cannot be mistaken.
    QPointer<TPlaybarPreview> self(this);
    // The outer callback may run on the worker; self is checked again inside because the widget
    // can be destroyed between posting and running.
    m_previews = std::make_unique<TKeyFramePreviews>(fileName, std::move(keys), PictureWidth, [self](int32_t k) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, k] {
                if (self)
                    self->PictureReady(k);
            },
            Qt::QueuedConnection);
    });
}

bool TPlaybarPreview::eventFilter(QObject* watched, QEvent* event)
{
    // Compared as objects: the slider may be half destroyed when its last events come, and
    // then it is no longer a slider to cast to.
    if (watched == m_sliderObject) {
        switch (event->type()) {
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->buttons() == Qt::NoButton)
                ShowAt(static_cast<int>(mouse->position().x()));
            else
                hide(); // dragging: the display itself shows the key frames
            break;
        }
        case QEvent::Leave:
        case QEvent::Hide:
        case QEvent::MouseButtonPress:
            hide();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TPlaybarPreview::ShowAt(int x)
{
    // Nothing happens when the slider is gone, no worker exists (no recording or no key frames),
    // or the slider is disabled.
    if (!m_slider || !m_previews || !m_slider->isEnabled())
        return;
    const int32_t index = m_slider->PositionAt(x);
    const int32_t key = m_previews->KeyAtRecord(index);
    // A negative key leaves the box as it was, shown or hidden.
    if (key < 0)
        return;
    // The time is updated on every move, even within one key frame; without a timeAt function it
    // shows time 0.
    m_time = QString::fromStdString(FormatTime(static_cast<int32_t>(m_timeAt ? m_timeAt(index) : 0)));
    // A picture is requested only when the key changes; a null result leaves the box empty until
    // PictureReady fills it.
    if (key != m_key) {
        m_key = key;
        const auto picture = m_previews->Request(key);
        m_picture = picture ? ToQImage(*picture) : QImage();
    }
    Place(x);
    show();
    raise();
    update();
}

void TPlaybarPreview::PictureReady(int32_t k)
{
    // Ignores news for another key, news after the recording was closed, and news once a picture
    // is already shown.
    if (k != m_key || !m_previews || !m_picture.isNull())
        return;
    if (const auto picture = m_previews->Picture(k)) {
        m_picture = ToQImage(*picture);
        Place(m_x);
        update();
    }
}

void TPlaybarPreview::Place(int x)
{
    m_x = x;
    const auto& key = m_previews->Key(m_key);
    // Before the picture arrives the height follows the key frame: 1280×720 gives 160 × 720 / 1280
    // = 90; the max keeps a width of 0 from dividing by zero.
    const int pictureHeight = m_picture.isNull() ? PictureWidth * key.Height / std::max<int>(key.Width, 1) : m_picture.height();
    const QSize size(PictureWidth + 2 * Border, pictureHeight + 2 * Border + TimeHeight);
    const QPoint onBar = m_slider->mapTo(parentWidget(), QPoint(x, 0));
    // Centred on the pointer but kept inside the window: a 166-pixel box with the pointer at x =
    // 20 would start at -63 and is moved to 0.
    const int left = std::clamp(onBar.x() - size.width() / 2, 0, std::max(0, parentWidget()->width() - size.width()));
    // The box sits Gap pixels above the bar; with no room above, its top stays at 0.
    setGeometry(left, std::max(0, onBar.y() - Gap - size.height()), size.width(), size.height());
}

void TPlaybarPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Panel);
    painter.setPen(Edge);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    // The picture is scaled into the area inside the border, above the time line.
    const QRect picture(Border, Border, width() - 2 * Border, height() - 2 * Border - TimeHeight);
    if (!m_picture.isNull())
        painter.drawImage(picture, m_picture);
    painter.setPen(Text);
    painter.drawText(QRect(0, height() - Border - TimeHeight, width(), TimeHeight), Qt::AlignCenter, m_time);
}

} // namespace qrv
