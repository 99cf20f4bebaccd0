#include "core/Clock.h"
#include "core/HostNames.h"

#include <QHostInfo>
#include <QTest>

// Client names are looked up once per address for a few seconds, then asked again, so a
// renamed host shows its new name soon without every client paying for the lookup.
class HostNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void namesAreKeptForFiveSeconds();
    void systemResolverAgreesWithTheSystem();
};

void HostNamesTest::namesAreKeptForFiveSeconds()
{
    ManualClock clock;
    QList<quint32> asked;
    QByteArray answer = "first";
    HostNames names(&clock, [&](quint32 address) {
        asked.append(address);
        return answer;
    });

    QCOMPARE(names.nameOf(0x7f000001), QByteArray("first"));
    answer = "second";
    clock.advance(4999);
    QCOMPARE(names.nameOf(0x7f000001), QByteArray("first"));
    QCOMPARE(names.nameOf(0x0a000001), QByteArray("second"));
    clock.advance(1);
    QCOMPARE(names.nameOf(0x7f000001), QByteArray("second"));
    QCOMPARE(asked, (QList<quint32>{0x7f000001, 0x0a000001, 0x7f000001}));
}

// The system's own answer for the loopback address, whatever this machine's hosts file says:
// an address in the wrong byte order would ask about 1.0.0.127 instead.
void HostNamesTest::systemResolverAgreesWithTheSystem()
{
    const QString loopback = QStringLiteral("127.0.0.1");
    const QString systemName = QHostInfo::fromName(loopback).hostName();
    const QByteArray expected = systemName == loopback ? QByteArray() : systemName.toUtf8();
    QCOMPARE(HostNames::systemResolver(0x7f000001), expected);
}

QTEST_GUILESS_MAIN(HostNamesTest)
#include "tst_hostnames.moc"
