#pragma once

#include "ui/Desktop.h"

// The real desktop. On the offscreen platform nobody can answer a modal window, so
// boxes and choosers return at once as if cancelled.
class SystemDesktop final : public Desktop
{
public:
    SystemDesktop() = default;
    Q_DISABLE_COPY_MOVE(SystemDesktop)

    void message(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                 const QString& text) override;
    bool question(QWidget* parent, const QString& caption, const QString& text) override;
    QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filters) override;
    QString saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filters) override;
    void printerSetup(QWidget* parent, const QString& printerName) override;
    void openUrl(QObject* context, const QUrl& url, const OpenFailed& failed) override;
    bool trayAvailable() override;

private:
    static bool interactive();
};
