// The control panel daemonctl.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Pellmar Admin"));
    window.show();
    return app.exec();
}
