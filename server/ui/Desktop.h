#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QUrl;
class QWidget;

// What the windows ask of the desktop: message boxes, file choosers, the printer set-up
// dialog, the browser and the tray. The program uses the real desktop; tests answer with
// their own.
class Desktop
{
public:
    Desktop() = default;
    virtual ~Desktop() = default;
    Q_DISABLE_COPY_MOVE(Desktop)

    // A modal box with an OK button.
    virtual void message(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                         const QString& text) = 0;
    // A modal Yes/No question; true for Yes.
    virtual bool question(QWidget* parent, const QString& caption, const QString& text) = 0;
    // An existing file, or empty when the operator cancels.
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filters) = 0;
    // A file name to write, exactly as chosen (no suffix added, no overwrite question), or
    // empty when the operator cancels.
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filters) = 0;
    // The system's printer set-up dialog; its outcome is not used.
    virtual void printerSetup(QWidget* parent, const QString& printerName) = 0;
    // Why a page could not be shown.
    using OpenFailed = std::function<void(const QString& reason)>;
    // Shows the page in the desktop's browser. The browser may give up long after this
    // returns: failed is called then (or at once) with the reason, unless context is gone.
    virtual void openUrl(QObject* context, const QUrl& url, const OpenFailed& failed) = 0;
    virtual bool trayAvailable() = 0;
};
