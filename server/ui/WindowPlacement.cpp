/*
 * Clamps a top-level window's frame into its screen's available area. keepOnScreen picks the
 * screen under the window, or else the primary screen. It builds the frame from the window's
 * position and its size grown by the margins, then moves the window to fitted's top left only if
 * that point differs.
 */
#include "ui/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace WindowPlacement {

QPoint fitted(const QRect& frame, const QRect& available)
{
    // For an area starting at 0 and 1920 wide, a 600-wide frame at 1500 gets min(1500, 1320) =
    // 1320. A 2000-wide frame gets min(1500, -80) = -80, which max lifts to 0, so the left edge
    // wins.
    const int x =
        std::max(available.left(),
                 std::min(frame.left(), available.left() + available.width() - frame.width()));
    const int y =
        std::max(available.top(),
                 std::min(frame.top(), available.top() + available.height() - frame.height()));
    return {x, y};
}

void keepOnScreen(QWidget* window, const QMargins& allowance)
{
    QScreen* screen = QGuiApplication::screenAt(window->pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Empty margins mean the window manager has not reported any yet, so the caller's allowance
    // stands in for them.
    QMargins margins = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
    if (margins.isNull())
        margins = allowance;
    const QRect frame(window->pos(), window->size().grownBy(margins));
    const QPoint place = fitted(frame, screen->availableGeometry());
    if (place != window->pos())
        window->move(place);
}

} // namespace WindowPlacement
