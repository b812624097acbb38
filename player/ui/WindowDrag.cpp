/*
 * Tracks one left-button press on a frameless window and turns it into a move or resize, done
 * either by the window manager or by the widget itself. Press records the start point, geometry
 * and edges. The first Move past the drag distance decides, once per press, who does the work.
 * Later moves then place or size the window from the offset to the start geometry rather than from
 * the last event, so rounding never adds up.
 */
#include "WindowDrag.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace qrv {

TWindowDrag::TWindowDrag()
{
    SystemMoveResize = [](QWindow& window, Qt::Edges edges) {
        return edges ? window.startSystemResize(edges) : window.startSystemMove();
    };
}

void TWindowDrag::Press(QWidget& window, QPointF global, Qt::Edges edges)
{
    m_state = State::Pressed;
    m_pressGlobal = global;
    m_startGeometry = window.geometry();
    m_edges = edges;
}

bool TWindowDrag::Move(QWidget& window, QPointF global, Qt::MouseButtons buttons)
{
    if (m_state == State::Idle)
        return false;
    if (!(buttons & Qt::LeftButton)) {
        // The release went elsewhere (another window, the window manager): nothing goes on.
        m_state = State::Idle;
        return false;
    }
    const QPointF delta = global - m_pressGlobal;
    if (m_state == State::Pressed) {
        // Example: with a drag distance of 10, an offset of (4, 5) has a Manhattan length of 9 and
        // only keeps the press alive.
        if (delta.manhattanLength() < QApplication::startDragDistance())
            return true;
        QWindow* handle = window.windowHandle();
        if (handle != nullptr && SystemMoveResize && SystemMoveResize(*handle, m_edges)) {
            m_state = State::System;
            return true;
        }
        // Once the window manager refuses, it is not asked again during this press; the widget
        // follows the pointer until release.
        m_state = State::Own;
    }
    if (m_state != State::Own)
        return true;
    const QPoint step(static_cast<int>(std::lround(delta.x())), static_cast<int>(std::lround(delta.y())));
    if (!m_edges) {
        window.move(m_startGeometry.topLeft() + step);
    } else {
        QSize size = m_startGeometry.size();
        if (m_edges & Qt::RightEdge)
            size.setWidth(size.width() + step.x());
        if (m_edges & Qt::BottomEdge)
            size.setHeight(size.height() + step.y());
        // Only the right and bottom edges change the size, and the result is held between the
        // widget's minimum and maximum sizes.
        window.resize(size.expandedTo(window.minimumSize()).boundedTo(window.maximumSize()));
    }
    return true;
}

void TWindowDrag::Release()
{
    m_state = State::Idle;
}

} // namespace qrv
