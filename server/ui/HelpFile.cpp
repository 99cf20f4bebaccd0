/*
 * Makes the help page that is built into the program usable by an outside browser. writePage
 * copies the embedded resource to a fixed file name in the cache folder, or in the temp folder
 * when there is none, and builds a file URL to it with an optional anchor. show turns a failed
 * write into a warning box, and otherwise asks Desktop to open the URL, with a callback that
 * reports a failed open. anchorFor maps a help context number to the anchor that show passes
 * along.
 */
#include "ui/HelpFile.h"

#include "ui/Desktop.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QWidget>

namespace HelpFile {

// MainWindowContext, and any context without its own case, falls to the default anchor.
QString anchorFor(int context)
{
    switch (context) {
    case GeneralContext:
        return QStringLiteral("IDH_410");
    case PrinterContext:
        return QStringLiteral("IDH_510");
    default:
        return QStringLiteral("main-window");
    }
}

Page writePage(const QString& anchor)
{
    // The same file name is reused on each call, so each help request overwrites the previous
    // copy.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    Page page;
    page.path = folder + QStringLiteral("/pellmar-help.html");
    QFile source(QStringLiteral(":/resources/help.html"));
    // The resource is opened before the folder is made, so a failed read leaves nothing behind on
    // disk.
    if (!source.open(QIODevice::ReadOnly)) {
        page.error = source.errorString();
        return page;
    }
    if (!QDir().mkpath(folder)) {
        page.error = QStringLiteral("the folder %1 cannot be made").arg(folder);
        return page;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any earlier copy whole.
    QSaveFile copy(page.path);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(source.readAll()) < 0 || !copy.commit()) {
        page.error = copy.errorString();
        return page;
    }
    // The URL is set only after a full write, which makes an empty url the failure mark that show
    // tests.
    page.url = QUrl::fromLocalFile(page.path);
    // With no anchor the URL has no fragment and the page opens at its top.
    if (!anchor.isEmpty())
        page.url.setFragment(anchor);
    return page;
}

void show(Desktop& desktop, QWidget* parent, const QString& anchor)
{
    const Page page = writePage(anchor);
    const QString path = QDir::toNativeSeparators(page.path);
    // The path is known even when writing failed, so the box can say where the page should have
    // gone.
    if (page.url.isEmpty()) {
        desktop.message(
            parent, QMessageBox::Warning, QStringLiteral("Help"),
            QStringLiteral("The help page cannot be written to %1: %2").arg(path, page.error));
        return;
    }
    // The browser may give up after the window that asked is gone; then nobody is told.
    QPointer<QWidget> asker = parent;
    // The callback takes desktop by reference, so the Desktop must outlive any pending open. The
    // QPointer turns null when the asking window is destroyed first.
    desktop.openUrl(parent, page.url, [&desktop, asker, path](const QString& reason) {
        desktop.message(asker, QMessageBox::Warning, QStringLiteral("Help"),
                        QStringLiteral("The help page cannot be shown: %1.\n\n"
                                       "The help page is at:\n%2")
                            .arg(reason, path));
    });
}

} // namespace HelpFile
