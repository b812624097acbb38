/*
 * Draws a row of slide thumbnails over the bottom of its parent display and seeks to a slide on a
 * click. SetSlides replaces the list and drops the cached thumbnails; SetPosition finds the slide
 * in force by binary search and scrolls it into view; SetWanted and an event filter on the
 * display's resizes keep visibility and geometry up to date. Thumbnails are read through
 * readPicture only when painted, and kept by slide number. m_first is the first slide shown,
 * m_current the marked one.
 */
#include "SlideStrip.h"

#include "Bitmap24.h"
#include "PlaybackEngine.h"
#include "UnitSmallVideo.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace qrv {

namespace {

const QColor Panel(24, 24, 24, 215);
const QColor Frame(58, 61, 68);
const QColor Marked(242, 165, 65);
const QColor Text(196, 200, 207);

} // namespace

TSlideStrip::TSlideStrip(QWidget* display, std::function<std::unique_ptr<TBitmap24>(int32_t)> readPicture,
                         std::function<void(int32_t)> seek)
    : QWidget(display), m_readPicture(std::move(readPicture)), m_seek(std::move(seek))
{
    setObjectName(QStringLiteral("pnlSlideStrip"));
    setCursor(Qt::PointingHandCursor);
    hide();
    display->installEventFilter(this);
}

void TSlideStrip::SetSlides(std::vector<TSlide> slides)
{
    m_slides = std::move(slides);
    m_thumbs.clear();
    m_current = -1;
    m_first = 0;
    // Applies the kept wish again, so the strip shows or hides to match the new list.
    SetWanted(m_wanted);
}

void TSlideStrip::SetWanted(bool wanted)
{
    m_wanted = wanted;
    setVisible(m_wanted && !m_slides.empty());
    if (isVisible()) {
        Place();
        raise();
    }
}

void TSlideStrip::SetPosition(int32_t index)
{
    // upper_bound finds the first slide after the record; the one before it is in force. Slides at
    // 5, 20, 40 and record 25 give slide 1; record 3 gives -1.
    const auto after = std::upper_bound(m_slides.begin(), m_slides.end(), index,
                                        [](int32_t i, const TSlide& slide) { return i < slide.Index; });
    const int32_t current = static_cast<int32_t>(after - m_slides.begin()) - 1;
    // An unchanged slide causes no scroll and no repaint.
    if (current == m_current)
        return;
    m_current = current;
    Scroll();
    update();
}

int TSlideStrip::Fits() const
{
    // A 600-pixel strip fits (600 - 6) / 102 = 5 columns; at least one is always counted.
    return std::max(1, (width() - Spacing) / (ThumbWidth + Spacing));
}

void TSlideStrip::Scroll()
{
    // The marked slide in view, a little after the left edge when the row is longer.
    const int fits = Fits();
    // With 5 columns and slide 7 marked, the row starts at 6; the clamp keeps the last page full,
    // so with 8 slides it starts at 3.
    const int32_t wanted = std::max(0, m_current - fits / 3);
    m_first = std::clamp(wanted, 0, std::max(0, Count() - fits));
}

void TSlideStrip::Place()
{
    const QWidget* display = parentWidget();
    // Full display width, StripHeight (98) tall at the bottom; a display shorter than that puts
    // the strip at the top.
    setGeometry(0, std::max(0, display->height() - StripHeight), display->width(), StripHeight);
    Scroll();
}

bool TSlideStrip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        Place();
    return QWidget::eventFilter(watched, event);
}

int32_t TSlideStrip::SlideAt(int x) const
{
    // Gaps and columns past the visible ones give -1: x = 110 lies 2 pixels into column 1, x = 104
    // in the gap after column 0.
    const int column = (x - Spacing) / (ThumbWidth + Spacing);
    if (x < Spacing || (x - Spacing) % (ThumbWidth + Spacing) >= ThumbWidth || column >= Fits())
        return -1;
    const int32_t slide = m_first + column;
    return slide < Count() ? slide : -1;
}

const QImage& TSlideStrip::Thumb(int32_t slide)
{
    auto found = m_thumbs.find(slide);
    if (found == m_thumbs.end()) {
        QImage thumb;
        if (m_readPicture) {
            std::unique_ptr<TBitmap24> picture;
            // Any exception from the reader is swallowed and leaves the picture null.
            try {
                picture = m_readPicture(m_slides[static_cast<size_t>(slide)].Index);
            } catch (...) {
            }
            if (picture)
                thumb = ToQImage(*picture).scaled(ThumbWidth, ThumbHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        found = m_thumbs.insert(slide, thumb); // a broken slide stays an empty box
    }
    return *found;
}

void TSlideStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Panel);
    const int fits = Fits();
    for (int column = 0; column < fits && m_first + column < Count(); ++column) {
        const int32_t slide = m_first + column;
        const QRect box(Spacing + column * (ThumbWidth + Spacing), Spacing, ThumbWidth, ThumbHeight);
        // The black box shows around thumbnails narrower or shorter than it.
        painter.fillRect(box, Qt::black);
        const QImage& thumb = Thumb(slide);
        if (!thumb.isNull()) {
            QRect place(QPoint(), thumb.size());
            place.moveCenter(box.center());
            painter.drawImage(place, thumb);
        }
        const bool marked = slide == m_current;
        painter.setPen(QPen(marked ? Marked : Frame, marked ? 3 : 1));
        // The thick frame is drawn inset so all three pixels stay inside the box.
        painter.drawRect(box.adjusted(marked ? 1 : 0, marked ? 1 : 0, marked ? -2 : -1, marked ? -2 : -1));
        painter.setPen(marked ? Marked : Text);
        painter.drawText(QRect(box.left(), box.bottom() + 1, ThumbWidth, TimeHeight), Qt::AlignCenter,
                         QString::fromStdString(FormatTime(static_cast<int32_t>(m_slides[static_cast<size_t>(slide)].PlayTime))));
    }
}

void TSlideStrip::mousePressEvent(QMouseEvent* event)
{
    // Only a left click on a thumbnail seeks; other presses go on to QWidget.
    const int32_t slide = event->button() == Qt::LeftButton ? SlideAt(static_cast<int>(event->position().x())) : -1;
    if (slide < 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (m_seek)
        m_seek(m_slides[static_cast<size_t>(slide)].Index);
    // Marks the clicked slide at once, without waiting for a new play position.
    SetPosition(m_slides[static_cast<size_t>(slide)].Index);
}

} // namespace qrv
