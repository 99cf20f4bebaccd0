#pragma once

#include <QString>
#include <QUrl>

// The help page shipped in the program. A browser cannot read the program's resources, so
// the page is written out to the user's cache folder and opened from there.
namespace HelpFile {

// Help contexts of the windows and their controls.
inline constexpr int MainWindowContext = 1;
inline constexpr int GeneralContext = 4;
inline constexpr int PrinterContext = 5;

// The topic's anchor: "IDH_410" for the settings, "IDH_510" for a printer.
QString anchorFor(int context);
// The written-out page, at the anchor when one is given; empty when it cannot be written.
QUrl topicUrl(const QString& anchor = QString());

} // namespace HelpFile
