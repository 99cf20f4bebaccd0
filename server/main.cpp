// The server program lpd.
#include "common/ControlBus.h"
#include "common/InstanceLock.h"
#include "common/SecondStart.h"
#include "config/SettingsFile.h"
#include "core/ServerCore.h"
#include "core/TerminationSignals.h"
#include "ui/SystemDesktop.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace {

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void showMessage(const QString& text, QMessageBox::Icon icon)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    if (hasDisplay())
        QMessageBox(icon, QString(), text, QMessageBox::Ok).exec();
}

} // namespace

int main(int argc, char* argv[])
{
    // Without a display the server runs as a plain daemon on the offscreen platform.
    if (!hasDisplay() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    InstanceLock lock;
    const bool first = lock.tryAcquire();
    QApplication app(argc, argv);
    if (!first) {
        SecondStart::showRunningServer(app.arguments().mid(1));
        showMessage(QStringLiteral("lpd already running"), QMessageBox::NoIcon);
        return 0;
    }
    app.setApplicationDisplayName(QString());
    app.setQuitOnLastWindowClosed(false);

    const QStringList arguments = app.arguments().mid(1);
    ServerCore core(SettingsFile::folder());
    core.log().setEchoToStderr(true);

    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &app,
                     &QApplication::quit);

    SystemDesktop desktop;
    MainWindow form(core, arguments, desktop);
    QObject::connect(&form, &MainWindow::endRequested, &app, &QApplication::quit, Qt::QueuedConnection);
    ControlBus bus;
    form.setBroadcast([&bus](const QString& name) { bus.broadcast(name); });
    QObject::connect(&bus, &ControlBus::messageReceived, &form, &MainWindow::handleControlMessage);
    form.startUp();
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("open"))
        form.show();

    const int code = app.exec();
    form.shutDown();
    core.shutDown();
    return code;
}
