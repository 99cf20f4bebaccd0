// The control panel daemonctl.
#include "ControlPanelWindow.h"
#include "common/ControlBus.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("daemonctl"));
    app.setApplicationDisplayName(QStringLiteral("daemonctl"));
    // Lets the desktop match the window to its entry, and so to the entry's icon.
    app.setDesktopFileName(QStringLiteral("pellmar-admin"));
    ControlBus bus;
    ControlPanelWindow window(bus);
    window.show();
    return app.exec();
}
