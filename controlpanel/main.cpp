// The control panel daemonctl.
#include "ControlPanelWindow.h"
#include "common/ControlBus.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("daemonctl"));
    app.setApplicationDisplayName(QStringLiteral("daemonctl"));
    ControlBus bus;
    ControlPanelWindow window(bus);
    window.show();
    return app.exec();
}
