#pragma once

// TWindowDrag: moving and resizing a frameless window with the left mouse button.
//
// A press only remembers where it happened. The move or resize starts with the first mouse
// move that goes further than the drag distance while the button is still held, so a quick
// click (a touchpad tap gives press and release with no delay between them) never hands the
// window to the window manager after the button is already up: that left the window
// following the pointer with no button held until the next click.
//
// The window manager moves or resizes the window when it can; when it refuses (there is no
// window manager, or it does not offer moving and resizing to clients), the window follows
// the mouse itself until the button is released.

#include <QPoint>
#include <QRect>

#include <functional>

class QMouseEvent;
class QWidget;
class QWindow;

namespace qrv {

class TWindowDrag {
public:
    // `edges` empty: the press moves the window; otherwise it resizes these edges (only the
    // bottom and right edges are supported).
    // Hands the move (edges empty) or resize to the window manager; false when it refuses.
    // The default asks Qt (startSystemMove, startSystemResize).
    std::function<bool(QWindow& window, Qt::Edges edges)> SystemMoveResize;

    TWindowDrag();

    // A left press at `global` (screen coordinates).
    void Press(QWidget& window, QPointF global, Qt::Edges edges);
    // A mouse move with `buttons` held. True while the press is being used.
    bool Move(QWidget& window, QPointF global, Qt::MouseButtons buttons);
    // The button went up, or the window changed its mode: whatever was going on ends.
    void Release();
    // The window follows the mouse itself now.
    bool Following() const { return m_state == State::Own; }
    // A move or resize was handed to the window manager since the last press.
    bool HandedOver() const { return m_state == State::System; }

private:
    enum class State { Idle, Pressed, Own, System };
    State m_state = State::Idle;
    QPointF m_pressGlobal;
    QRect m_startGeometry;
    Qt::Edges m_edges;
};

} // namespace qrv
