#pragma once

// TfrmSmallVideo: the small picture window beside the main window. It shows the pictures of
// the recording's picture records (slides) while a recording plays.
//
// Borderless, always on top, and never taking the keyboard: showing it or clicking it leaves
// the focus with the main window. A left press on the picture drags the window. It starts
// at 1 x 1 and takes the size of each picture it is given.
//
// Docking: a move that brings the window's left edge within 30 pixels of the main window's
// right edge, or its right edge within 30 pixels of the main window's left edge, snaps it to
// that edge and docks it (FDockX, FDockY: its offset from the main window's top-left corner);
// any other move by the user undocks it. While docked it follows the main window. Moves that
// are not the user's (the main window's, the window manager's own) change nothing.

#include "WindowDrag.h"

#include <QImage>
#include <QWidget>

#include <optional>

namespace qrv {

class TBitmap24;

class TfrmSmallVideo : public QWidget {
    Q_OBJECT

public:
    explicit TfrmSmallVideo(QWidget* parent = nullptr);

    // Resizes the window to the picture when its size differs, then shows the picture.
    void ShowPicture(const TBitmap24& picture);
    const QImage& Picture() const { return m_picture; }

    // The main window, for docking (given at the main window's first showing).
    QWidget* FMainHandle = nullptr;
    bool FDocked = false;
    int FDockX = 0;
    int FDockY = 0;

    // How far from an edge of the main window the window snaps to it, in pixels.
    static constexpr int SnapDistance = 30;

    // The main window puts the window at `where`, docked at that offset from its own
    // top-left corner (placing it beside the main window, and following it).
    void PlaceDocked(QPoint where);
    // Snapping for a window proposed at `proposed` (screen coordinates) beside the main window
    // `main`: the position it takes, with FDocked, FDockX and FDockY set.
    QPoint Snap(QRect proposed, QRect main);

    TWindowDrag Drag;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // Moves the window where the main window wants it; the move event this gives is not the
    // user's and snaps nothing.
    void MoveOwn(QPoint where);

    QImage m_picture;
    std::optional<QPoint> m_ownMove;
};

// A copy of a 24-bit picture as a 32-bit QImage (Format_RGB32), ready to paint; a null image
// for an empty picture.
QImage ToQImage(const TBitmap24& picture);

} // namespace qrv
