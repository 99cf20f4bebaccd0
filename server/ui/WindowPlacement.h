#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>

class QWidget;

// Keeps a top-level window on its screen: at a high display scale the screen has fewer
// logical pixels than the window's place was chosen for.
namespace WindowPlacement {

// The frame's new top left: as little moved as will put the frame inside available; a frame
// larger than available keeps its top left (title bar and menu) on the screen.
QPoint fitted(const QRect& frame, const QRect& available);

// Moves window (its frame) fully onto the screen under its position, where it fits. The
// frame is guessed from allowance while the window manager has not yet told it.
void keepOnScreen(QWidget* window, const QMargins& allowance);

} // namespace WindowPlacement
