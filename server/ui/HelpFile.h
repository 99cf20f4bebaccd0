#pragma once

#include <QString>
#include <QUrl>

class Desktop;
class QWidget;

// The help page shipped in the program. A browser cannot read the program's resources, so
// the page is written out to the user's cache folder and opened from there.
namespace HelpFile {

// Help contexts of the windows and their controls.
inline constexpr int MainWindowContext = 1;
inline constexpr int GeneralContext = 4;
inline constexpr int PrinterContext = 5;

// The written-out page: its path, and its URL (empty with the reason when it could not be
// written).
struct Page
{
    QString path;
    QUrl url;
    QString error;
};

// The topic's anchor: "IDH_410" for the settings, "IDH_510" for a printer.
QString anchorFor(int context);
// Writes the page out; the URL points at the anchor when one is given.
Page writePage(const QString& anchor = QString());
// Shows the page in the browser; when that fails, a box tells where the page is and why.
void show(Desktop& desktop, QWidget* parent, const QString& anchor = QString());

} // namespace HelpFile
