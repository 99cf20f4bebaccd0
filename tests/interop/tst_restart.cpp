#include "ScriptedClient.h"
#include "TestCore.h"
#include "TestSupport.h"
#include "core/ServerCore.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Jobs of every kind that real clients send, left in the spool by a server that ends, are
// each recovered exactly once by the next start and printed.
class RestartTest : public QObject
{
    Q_OBJECT

private slots:
    void everyKindOfJobIsRecoveredOnceAndPrinted();

private:
    void sendJobs(quint16 port);
    QStringList printed() const;

    QTemporaryDir m_home;
};

namespace {

QByteArray subcommand(char code, qsizetype count, const QByteArray& name)
{
    return QByteArray(1, code) + QByteArray::number(count) + ' ' + name + '\n';
}

// One file by its subcommand, its bytes and the closing zero.
bool sendFile(ScriptedClient& client, char code, const QByteArray& name, const QByteArray& bytes)
{
    return client.exchange(subcommand(code, bytes.size(), name)) && client.exchange(bytes + '\0');
}

QByteArray control(const QByteArray& user, const QByteArrayList& dataFiles)
{
    QByteArray text = "Hclient\nP" + user + "\nJtitle\n";
    for (const QByteArray& data : dataFiles)
        text += "l" + data + '\n';
    return text;
}

} // namespace

void RestartTest::sendJobs(quint16 port)
{
    // Control file first, then its data file.
    ScriptedClient plain;
    QVERIFY(plain.connectTo(port));
    QVERIFY(plain.exchange("\x02lp\n"));
    QVERIFY(sendFile(plain, 2, "cfA101client", control("ann", {"dfA101client"})));
    QVERIFY(sendFile(plain, 3, "dfA101client", "plain"));
    plain.close();

    // Data first; the queue name in capitals; a name with colons.
    ScriptedClient dataFirst;
    QVERIFY(dataFirst.connectTo(port));
    QVERIFY(dataFirst.exchange("\x02LP\n"));
    QVERIFY(sendFile(dataFirst, 3, "dfA223::1", "colons"));
    QVERIFY(sendFile(dataFirst, 2, "cfA223::1", control("bob", {"dfA223::1"})));
    dataFirst.close();

    // One job with two data files, then a second job (class letter B) on the same connection.
    ScriptedClient several;
    QVERIFY(several.connectTo(port));
    QVERIFY(several.exchange("\x02lp\n"));
    QVERIFY(sendFile(several, 2, "cfA303client", control("cid", {"dfA303client", "dfB303client"})));
    QVERIFY(sendFile(several, 3, "dfA303client", "first of two"));
    QVERIFY(sendFile(several, 3, "dfB303client", "second of two"));
    QVERIFY(sendFile(several, 2, "cfB404client", control("dan", {"dfC404client"})));
    QVERIFY(sendFile(several, 3, "dfC404client", "second job"));
    several.close();

    // A pipe: count 0, no closing byte, the client closes without waiting.
    ScriptedClient piped;
    QVERIFY(piped.connectTo(port));
    QVERIFY(piped.exchange("\x02lp\n"));
    QVERIFY(sendFile(piped, 2, "cfA505client", control("eve", {"dfA505client"})));
    QVERIFY(piped.exchange(subcommand(3, 0, "dfA505client")));
    piped.send(QByteArray("piped\0data", 10));
    piped.close();
}

QStringList RestartTest::printed() const
{
    QStringList names;
    const QByteArray log = TestSupport::readFile(m_home.filePath("output/printed.log"));
    for (const QByteArray& line : log.split('\n')) {
        if (!line.isEmpty())
            names << QString::fromUtf8(line.split(' ').first());
    }
    names.sort();
    return names;
}

void RestartTest::everyKindOfJobIsRecoveredOnceAndPrinted()
{
    const QString output = m_home.filePath("output");
    QDir().mkpath(output);
    const QByteArray command =
        QByteArray(PELLMAR_TEST_DATA) + "/interop/record-print.sh %p/%d " + output.toUtf8();
    const auto settings = [&command](const QByteArray& prefix) {
        return "PORT\r\n0\r\n\r\nMAXCONN\r\n50\r\n\r\nPRINTERS\r\n" + prefix + "lp " + command +
               "\r\n\r\nHOSTS\r\n127.0.0.1\r\n";
    };

    // First run: printing disabled, so every job is still in the spool when the server ends.
    TestSupport::writeFile(m_home.filePath("lpd.ini"), settings("-"));
    {
        ServerCore first(m_home.path(), TestCore::seams());
        QVERIFY(first.startUp());
        sendJobs(first.listeningPort());
        QTRY_COMPARE(first.jobs().count(), 5);
        first.shutDown();
    }

    TestSupport::writeFile(m_home.filePath("lpd.ini"), settings(""));
    ServerCore second(m_home.path(), TestCore::seams());
    QVERIFY(second.startUp());
    QCOMPARE(second.jobs().count(), 5);
    second.recoverSpooledJobs();
    QCOMPARE(second.jobs().count(), 5);
    second.driverTick();
    second.waitForWorker();

    QCOMPARE(printed(), (QStringList{"dfA101client", "dfA223::1", "dfA303client", "dfA505client",
                                     "dfB303client", "dfC404client"}));
    QVERIFY(second.jobs().isEmpty());
    QCOMPARE(QDir(m_home.filePath("spool/lp")).entryList(QDir::Files), QStringList{});
}

QTEST_GUILESS_MAIN(RestartTest)
#include "tst_restart.moc"
