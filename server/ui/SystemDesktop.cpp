#include "ui/SystemDesktop.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPrintDialog>
#include <QPrinter>
#include <QSystemTrayIcon>
#include <QUrl>

bool SystemDesktop::interactive()
{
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
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QString SystemDesktop::saveFileName(QWidget* parent, const QString& caption, const QString& filters)
{
    if (!interactive())
        return {};
    QFileDialog dialog(parent, caption, QString(), filters);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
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
    QPrinter printer;
    if (!printerName.isEmpty())
        printer.setPrinterName(printerName);
    QPrintDialog dialog(&printer, parent);
    dialog.exec();
}

bool SystemDesktop::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

bool SystemDesktop::trayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}
