#pragma once

// Shared by the window tests: a desktop that the test answers, a server with its window on
// a private settings folder, and a way to act on a modal window once it is up.

#include "TestCore.h"
#include "TestSupport.h"
#include "config/SettingsFile.h"
#include "core/ServerCore.h"
#include "ui/Desktop.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest/qtestspontaneevent.h>
#include <QtTest>

#include <functional>
#include <memory>

class ScriptedDesktop final : public Desktop
{
public:
    struct Message
    {
        QMessageBox::Icon icon;
        QString caption;
        QString text;
    };

    ScriptedDesktop() = default;
    Q_DISABLE_COPY_MOVE(ScriptedDesktop)

    QList<Message> messages;
    QStringList questions;
    bool questionAnswer = true;
    QStringList openAnswers;
    QStringList saveAnswers;
    QStringList saveFolders;
    QStringList openFilters;
    QStringList openFolders;
    QStringList printerSetups;
    QList<QUrl> urls;
    // Why the browser fails to show a page; empty: it shows every page.
    QString urlFailure;
    bool tray = false;

    void message(QWidget*, QMessageBox::Icon icon, const QString& caption,
                 const QString& text) override
    {
        messages.append({icon, caption, text});
        if (onMessage)
            onMessage();
    }
    // Runs while a box is open: what else happens before the operator answers it.
    std::function<void()> onMessage;
    bool question(QWidget*, const QString&, const QString& text) override
    {
        questions.append(text);
        return questionAnswer;
    }
    QString openFileName(QWidget*, const QString&, const QString& folder,
                         const QString& filters) override
    {
        openFolders.append(folder);
        openFilters.append(filters);
        return openAnswers.isEmpty() ? QString() : openAnswers.takeFirst();
    }
    QString saveFileName(QWidget*, const QString&, const QString& folder, const QString&) override
    {
        saveFolders.append(folder);
        return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
    }
    void printerSetup(QWidget*, const QString& printerName) override
    {
        printerSetups.append(printerName);
    }
    void openUrl(QObject*, const QUrl& url, const OpenFailed& failed) override
    {
        urls.append(url);
        if (!urlFailure.isEmpty())
            failed(urlFailure);
    }
    bool trayAvailable() override { return tray; }

    QStringList messageTexts() const
    {
        QStringList texts;
        for (const Message& m : messages)
            texts.append(m.text);
        return texts;
    }
};

namespace UiTest {

// A port the system chooses, these printers, the loopback host allowed.
inline ServerSettings settingsFor(const QStringList& printers, const QString& spoolDir = {})
{
    ServerSettings settings;
    settings.spoolDir = spoolDir;
    settings.port = QStringLiteral("0");
    settings.printers = printers;
    settings.allowedHosts = {QStringLiteral("127.0.0.1")};
    return settings;
}

// A server and its window on a settings folder of its own, listening on a port the
// system chose.
struct Server
{
    explicit Server(const ServerSettings& settings, const QStringList& arguments = {})
    {
        TestSupport::writeSettingsFile(dir.path(), settings);
        core = std::make_unique<ServerCore>(dir.path(), TestCore::seams());
        form = std::make_unique<MainWindow>(*core, arguments, desktop);
    }

    QString settingsPath() const { return SettingsFile::path(dir.path()); }
    QByteArray settingsText() const
    {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    ScriptedDesktop desktop;
    std::unique_ptr<ServerCore> core;
    std::unique_ptr<MainWindow> form;
};

// A started window whose server listens on a port of its own, the same after every reopening.
inline std::unique_ptr<Server> startedOnFixedPort(const QStringList& printers,
                                                  const QString& spoolDir)
{
    std::unique_ptr<Server> server;
    TestSupport::listenOnSomePort([&](quint16 port) {
        ServerSettings settings = settingsFor(printers, spoolDir);
        settings.port = QString::number(port);
        server = std::make_unique<Server>(settings);
        return server->form->startUp();
    });
    return server;
}

// Runs run (which opens a modal window and blocks until it closes) and calls act on the
// first modal window that comes up meanwhile. Returns whether one came up.
inline bool whileModal(const std::function<void()>& run, const std::function<void(QWidget*)>& act)
{
    bool seen = false;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (seen || !modal || !modal->isVisible())
            return;
        seen = true;
        timer.stop();
        act(modal);
    });
    timer.start();
    run();
    return seen;
}

// The object names of the modal windows that come up while run runs; each is rejected.
inline QStringList modalsDuring(const std::function<void()>& run)
{
    QStringList names;
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, qApp, [&names] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            names.append(dialog->objectName());
            dialog->reject();
        }
    });
    timer->start();
    run();
    delete timer;
    return names;
}

// A close request as the window manager delivers it (its close button, Alt+F4). Returns
// whether the window took it.
inline bool windowManagerClose(QWidget* window)
{
    QCloseEvent event;
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(window, &event);
    return event.isAccepted();
}

// A click on a check box's indicator, where an operator clicks.
inline void clickBox(QWidget* box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

template <typename T> T* child(QObject* parent, const char* name)
{
    return parent->findChild<T*>(QLatin1String(name));
}

} // namespace UiTest
