#include "UnitSmallVideo.h"

#include "Bitmap24.h"

#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QWindow>

namespace qrv {

QImage ToQImage(const TBitmap24& picture)
{
    if (picture.Width() <= 0 || picture.Height() <= 0)
        return {};
    // 32-bit pixels are what the screen takes: painting a 24-bit picture would convert it on
    // every paint (about five times the cost of this loop for a 640 x 480 picture).
    QImage image(picture.Width(), picture.Height(), QImage::Format_RGB32);
    if (image.isNull())
        return {};
    for (int32_t y = 0; y < picture.Height(); ++y) {
        const uint8_t* from = picture.Row(y);
        auto* to = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int32_t x = 0; x < picture.Width(); ++x, from += 3)
            to[x] = 0xFF000000u | uint32_t(from[2]) << 16 | uint32_t(from[1]) << 8 | from[0];
    }
    return image;
}

TfrmSmallVideo::TfrmSmallVideo(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    resize(1, 1);
}

void TfrmSmallVideo::ShowPicture(const TBitmap24& picture)
{
    m_picture = ToQImage(picture);
    if (m_picture.isNull())
        return;
    if (m_picture.size() != size())
        resize(m_picture.size());
    update();
}

void TfrmSmallVideo::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_picture.isNull())
        painter.fillRect(rect(), Qt::black);
    else
        painter.drawImage(rect(), m_picture);
}

void TfrmSmallVideo::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        Drag.Press(*this, event->globalPosition(), {});
        return;
    }
    QWidget::mousePressEvent(event);
}

void TfrmSmallVideo::mouseMoveEvent(QMouseEvent* event)
{
    if (!Drag.Move(*this, event->globalPosition(), event->buttons()))
        QWidget::mouseMoveEvent(event);
}

void TfrmSmallVideo::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        Drag.Release();
    QWidget::mouseReleaseEvent(event);
}

QPoint TfrmSmallVideo::Snap(QRect proposed, QRect main)
{
    // When the proposed rectangle says nothing, the window's own bounds.
    if (proposed.x() == 0 || proposed.width() == 0)
        proposed = geometry();
    const int mainRight = main.x() + main.width();
    QPoint where = proposed.topLeft();
    if (mainRight - SnapDistance <= where.x() && where.x() <= mainRight + SnapDistance) {
        where.setX(mainRight);
        FDockX = main.width();
        FDockY = where.y() - main.y();
        FDocked = true;
    } else if (const int right = where.x() + proposed.width();
               main.x() - SnapDistance <= right && right <= main.x() + SnapDistance) {
        where.setX(main.x() - proposed.width());
        FDockX = -width();
        FDockY = where.y() - main.y();
        FDocked = true;
    } else {
        FDocked = false;
    }
    return where;
}

void TfrmSmallVideo::PlaceDocked(QPoint where)
{
    if (FMainHandle != nullptr) {
        FDockX = where.x() - FMainHandle->x();
        FDockY = where.y() - FMainHandle->y();
    }
    FDocked = true;
    Drag.Release();
    MoveOwn(where);
}

void TfrmSmallVideo::MoveOwn(QPoint where)
{
    if (where == pos())
        return;
    m_ownMove = where;
    move(where);
}

void TfrmSmallVideo::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (m_ownMove && *m_ownMove == pos()) {
        m_ownMove.reset();
        return;
    }
    m_ownMove.reset();
    // Only the user's moves snap: a drag by the mouse, or the window manager's move that a
    // drag started. A window manager also reports positions of its own (taking the window
    // into its frame reports 0, 0), which would undock the window.
    if (!isVisible() || FMainHandle == nullptr || !(Drag.Following() || Drag.HandedOver()))
        return;
    const QPoint snapped = Snap(geometry(), FMainHandle->geometry());
    if (snapped != pos())
        MoveOwn(snapped);
}

} // namespace qrv
