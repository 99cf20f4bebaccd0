#include "core/Clock.h"
#include "core/HostNames.h"

#include <QTest>

// Client names are looked up once per address for a few seconds, then asked again, so a
// renamed host shows its new name soon without every client paying for the lookup.
class HostNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void namesAreKeptForFiveSeconds();
    void loopbackHasAName();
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

void HostNamesTest::loopbackHasAName()
{
    QVERIFY(!HostNames::systemResolver(0x7f000001).isEmpty());
}

QTEST_GUILESS_MAIN(HostNamesTest)
#include "tst_hostnames.moc"
