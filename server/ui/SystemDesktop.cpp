/*
 * Implements the desktop interface on the real Qt platform: message boxes, yes/no questions, open
 * and save file choosers, the printer dialog, opening a URL in the browser, and a check for a
 * system tray. Each modal method first asks interactive(), and on the offscreen platform returns
 * at once with the cancelled result: nothing, false or an empty string. openUrl runs xdg-open as a
 * child process. It reports failure through the caller's callback, either at once when the tool is
 * missing or later when the process fails to start, crashes or exits with a nonzero code.
 */
#include "ui/SystemDesktop.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QUrl>

namespace {

// The exit codes that xdg-open documents.
QString openerFailure(int exitCode)
{
    // Turns an exit code into the text given to the failure callback; any code other than 2 or 3
    // gets the generic text with the number, so code 4 reads "the browser could not be started
    // (xdg-open ended with code 4)".
    switch (exitCode) {
    case 2:
        return QStringLiteral("the page does not exist");
    case 3:
        return QStringLiteral("no browser was found (xdg-open: a required tool is missing)");
    default:
        return QStringLiteral("the browser could not be started (xdg-open ended with code %1)")
            .arg(exitCode);
    }
}

} // namespace

bool SystemDesktop::interactive()
{
    // Only the offscreen platform counts as having nobody to answer; any other platform name is
    // treated as interactive.
    return QGuiApplication::platformName() != QLatin1String("offscreen");
}

void SystemDesktop::message(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                            const QString& text)
{
    if (!interactive())
        return;
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

bool SystemDesktop::question(QWidget* parent, const QString& caption, const QString& text)
{
    if (!interactive())
        return false;
    // No is the default button, and any answer other than Yes yields false.
    return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

QString SystemDesktop::openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& filters)
{
    if (!interactive())
        return {};
    QFileDialog dialog(parent, caption, folder, filters);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // ExistingFile makes the chooser accept only a file that exists; an accepted dialog with an
    // empty selection is still treated as a cancel.
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    // In ExistingFile mode only one file can be picked, so the first entry is the choice.
    return dialog.selectedFiles().constFirst();
}

QString SystemDesktop::saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& filters)
{
    if (!interactive())
        return {};
    QFileDialog dialog(parent, caption, folder, filters);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile lets the operator type a name that does not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    // The caller adds the extension and then asks about overwriting the name it will use.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void SystemDesktop::printerSetup(QWidget* parent, const QString& printerName)
{
    if (!interactive())
        return;
    // With no name given, the dialog opens on the printer a default QPrinter starts with.
    QPrinter printer;
    if (!printerName.isEmpty())
        printer.setPrinterName(printerName);
    QPrintDialog dialog(&printer, parent);
    // The dialog's result is not used, and the printer object ends with the method, so nothing
    // chosen here is kept.
    dialog.exec();
}

// xdg-open is run and watched rather than started and forgotten, because it is what knows
// that the desktop has no browser; it may run as long as the browser does.
void SystemDesktop::openUrl(QObject* context, const QUrl& url, const OpenFailed& failed)
{
    // findExecutable searches PATH; an empty result means no xdg-open, and the failure is reported
    // before openUrl returns.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        failed(QStringLiteral("xdg-open, which starts the desktop's browser, is not installed"));
        return;
    }
    // Not owned by the context: deleting a QProcess kills it, and with it perhaps the browser.
    auto* process = new QProcess;
    // Without a context the callbacks are bound to the process itself, so they live exactly as
    // long as it does.
    if (!context)
        context = process;
    // On any finish the process deletes itself once the finished signal has been handled.
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::finished, context,
                     [failed](int exitCode, QProcess::ExitStatus status) {
                         // A crash and a nonzero exit code are failures; exit code 0 reports
                         // nothing.
                         if (status != QProcess::NormalExit)
                             failed(QStringLiteral("xdg-open crashed"));
                         else if (exitCode != 0)
                             failed(openerFailure(exitCode));
                     });
    QObject::connect(
        process, &QProcess::errorOccurred, context,
        [process, failed](QProcess::ProcessError error) {
            // Only a failure to start is handled here, because other errors such as a crash also
            // end in finished and are reported there. A process that never started emits no
            // finished, so it is deleted here instead.
            if (error != QProcess::FailedToStart)
                return;
            failed(QStringLiteral("xdg-open could not be started: %1").arg(process->errorString()));
            process->deleteLater();
        });
    // The URL is passed fully percent-encoded as the single argument.
    process->start(opener, {url.toString(QUrl::FullyEncoded)});
}

bool SystemDesktop::trayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}
