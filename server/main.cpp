// The server program lpd: a window behind a tray icon on a desktop, a plain daemon without
// a display (and always in a build without windows).
#include "common/ControlBus.h"
#include "common/ControlNames.h"
#include "common/InstanceLock.h"
#include "common/SecondStart.h"
#include "config/SettingsFile.h"
#include "core/HeadlessServer.h"
#include "core/ServerCore.h"
#include "core/TerminationSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#ifdef PELLMAR_WITH_GUI
#include "ui/MainWindow.h"
#include "ui/SystemDesktop.h"

#include <QApplication>
#include <QMessageBox>
#endif

#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

constexpr int ListenerFailed = 1;

// The folder of lpd.ini. An installed program's folder belongs to the system, so there each
// user keeps settings and spool in a configuration folder of their own.
QString settingsFolder()
{
    const QString folder = SettingsFile::folder();
#ifdef PELLMAR_INSTALLED_PROGRAM_DIR
    if (qEnvironmentVariableIsEmpty("PELLMAR_HOME") &&
        folder == QLatin1String(PELLMAR_INSTALLED_PROGRAM_DIR)) {
        const QString own =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            QLatin1String("/pellmar");
        QDir().mkpath(own);
        return own;
    }
#endif
    return folder;
}

int runHeadless(int argc, char* argv[], bool first)
{
    QCoreApplication app(argc, argv);
    if (!first) {
        std::fprintf(stderr, "lpd already running\n");
        return 0;
    }
    ServerCore core(settingsFolder());
    core.log().setEchoToStderr(true);

    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &app,
                     &QCoreApplication::quit);

    HeadlessServer server(core);
    QObject::connect(&server, &HeadlessServer::endRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    ControlBus bus;
    server.setBroadcast([&bus](const QString& name) { bus.broadcast(name); });
    QObject::connect(&bus, &ControlBus::messageReceived, &server,
                     &HeadlessServer::handleControlMessage);
    // Nobody could mend the settings of a daemon that cannot listen: it ends and says so.
    if (!server.startUp())
        return ListenerFailed;

    const int code = app.exec();
    server.shutDown();
    core.shutDown();
    return code;
}

#ifdef PELLMAR_WITH_GUI
bool hasScreen()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// A platform named outright (offscreen, vnc) counts as a display: it was asked for.
bool hasDisplay()
{
    return hasScreen() || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// The window's libraries cost a daemon memory for nothing, so without a display this
// program hands over to the daemon built beside it, which has none of them. Returns only
// when that program cannot be started; this one then runs as the daemon itself.
void becomeDaemonProgram(char* argv[])
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return;
    std::string daemon(self, size_t(length));
    daemon.replace(daemon.rfind('/') + 1, std::string::npos, PELLMAR_DAEMON_PROGRAM);
    ::execv(daemon.c_str(), argv);
}

int runWindowed(int argc, char* argv[], bool first)
{
    QApplication app(argc, argv);
    if (!first) {
        SecondStart::showRunningServer(app.arguments().mid(1));
        std::fprintf(stderr, "lpd already running\n");
        if (hasScreen())
            QMessageBox(QMessageBox::NoIcon, QString(), QStringLiteral("lpd already running"),
                        QMessageBox::Ok)
                .exec();
        return 0;
    }
    app.setApplicationDisplayName(QString());
    app.setQuitOnLastWindowClosed(false);

    const QStringList arguments = app.arguments().mid(1);
    ServerCore core(settingsFolder());
    core.log().setEchoToStderr(true);

    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &app,
                     &QApplication::quit);

    SystemDesktop desktop;
    MainWindow form(core, arguments, desktop);
    QObject::connect(&form, &MainWindow::endRequested, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    ControlBus bus;
    form.setBroadcast([&bus](const QString& name) { bus.broadcast(name); });
    QObject::connect(&bus, &ControlBus::messageReceived, &form, &MainWindow::handleControlMessage);
    form.startUp();
    if (!arguments.isEmpty() && arguments.first() == QLatin1String(ControlNames::SwitchOpen))
        form.show();

    const int code = app.exec();
    form.shutDown();
    core.shutDown();
    return code;
}
#endif

} // namespace

int main(int argc, char* argv[])
{
#ifdef PELLMAR_WITH_GUI
    if (!hasDisplay())
        becomeDaemonProgram(argv);
#endif
    InstanceLock lock;
    const bool first = lock.tryAcquire();
#ifdef PELLMAR_WITH_GUI
    if (hasDisplay())
        return runWindowed(argc, argv, first);
#endif
    return runHeadless(argc, argv, first);
}
