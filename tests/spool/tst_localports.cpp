/*
 * Checks that LocalPorts::devices reports only the port files it recognises under a root folder:
 * lp, usb/lp, ttyS, ttyUSB, then ttyACM, with the numbers inside each group compared by value.
 */
#include "TestSupport.h"
#include "spool/LocalPorts.h"

#include <QTemporaryDir>
#include <QtTest>

class LocalPortsTest : public QObject
{
    Q_OBJECT

private slots:
    void devicesInOrder();
};

void LocalPortsTest::devicesInOrder()
{
    QTemporaryDir devices;
    for (const char* name :
         {"lp1", "lp0", "ttyS10", "ttyS2", "ttyUSB0", "ttyACM0", "tty0", "usb/lp0", "null"})
        TestSupport::writeFile(devices.filePath(QLatin1String(name)), {});
    const QString root = devices.path();
    // tty0 and null are left out, and ttyS2 comes before ttyS10.
    QCOMPARE(LocalPorts::devices(root),
             QStringList({root + "/lp0", root + "/lp1", root + "/usb/lp0", root + "/ttyS2",
                          root + "/ttyS10", root + "/ttyUSB0", root + "/ttyACM0"}));
}

QTEST_GUILESS_MAIN(LocalPortsTest)
#include "tst_localports.moc"
