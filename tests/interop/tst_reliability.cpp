#include "LpdProcess.h"
#include "LpdTestClient.h"
#include "TestSupport.h"

#include <QDir>
#include <QtTest>

#include <sys/mount.h>
#include <sys/resource.h>
#include <thread>

// The real server program under crashes and a full disk.
class ReliabilityTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void killedServerRecoversEveryAcknowledgedJob();
    void fullDiskRefusesTheJobAndGoesOn();
    void fileSizeLimitRefusesTheJobAndGoesOn();

private:
    // fileSizeLimit: the server's RLIMIT_FSIZE in bytes, 0 for none.
    bool startServer(rlim_t fileSizeLimit = 0);
    void sendJobTheSpoolCannotHold(int number);

    std::unique_ptr<LpdProcess> m_server;
};

void ReliabilityTest::init()
{
    if (LpdProcess::builtProgram().isEmpty())
        QSKIP("the server program is not built (no window library)");
    m_server = std::make_unique<LpdProcess>();
    m_server->writeSettings(m_server->recordingSettings());
}

void ReliabilityTest::cleanup()
{
    if (!m_server)
        return;
    m_server->terminate(10000);
    ::umount2(QFile::encodeName(m_server->home() + "/spool").constData(), MNT_DETACH);
    m_server.reset();
}

bool ReliabilityTest::startServer(rlim_t fileSizeLimit)
{
    if (fileSizeLimit > 0) {
        m_server->process().setChildProcessModifier([fileSizeLimit] {
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    return m_server->start();
}

// Sends job number (below 1000) for lp with a 600 KiB data file that the spool cannot hold:
// the server refuses it in the middle of the data and keeps no part of the file.
void ReliabilityTest::sendJobTheSpoolCannotHold(int number)
{
    const QByteArray id = QByteArray::number(number).rightJustified(3, '0') + "host";
    const QByteArray big(600 * 1024, 'x');
    LpdTestClient client;
    QVERIFY(client.connectTo(m_server->port()));
    const QByteArray control = "Hhost\nPann\nldfA" + id + "\n";
    QVERIFY(client.send("\x02lp\n"));
    QCOMPARE(client.readByte(), std::optional<char>(0));
    QVERIFY(client.send("\x02" + QByteArray::number(control.size()) + " cfA" + id + "\n"));
    QCOMPARE(client.readByte(), std::optional<char>(0));
    QVERIFY(client.send(control + QByteArray(1, '\0')));
    QCOMPARE(client.readByte(), std::optional<char>(0));
    QVERIFY(client.send("\x03" + QByteArray::number(big.size()) + " dfA" + id + "\n"));
    QCOMPARE(client.readByte(), std::optional<char>(0));
    // The server refuses in the middle of the data, so the rest may not be taken any more.
    std::thread sender([&client, &big] { client.send(big + QByteArray(1, '\0')); });
    const std::optional<char> reply = client.readByte(20000);
    sender.join();
    QCOMPARE(reply, std::optional<char>(1));
    QTRY_VERIFY(m_server->log().contains("ERROR: Cannot write file for lp."));
    QVERIFY(!QFileInfo::exists(m_server->home() + "/spool/lp/dfA" + QString::fromLatin1(id)));
}

void ReliabilityTest::killedServerRecoversEveryAcknowledgedJob()
{
    QVERIFY(startServer());
    // Job 1 stays in print, job 2 waits behind it, job 3 is cut in the middle of its data.
    QVERIFY(LpdTestClient::printJob(m_server->port(), "lp", 1, "ann", "HOLD one"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_server->output() + "/holding"), 20000);
    QVERIFY(LpdTestClient::printJob(m_server->port(), "lp", 2, "bob", "two"));

    LpdTestClient cut;
    QVERIFY(cut.connectTo(m_server->port()));
    const QByteArray control = "Hhost\nPcid\nldfA003host\n";
    QVERIFY(cut.send("\x02lp\n"));
    QCOMPARE(cut.readByte(), std::optional<char>(0));
    QVERIFY(cut.send("\x02" + QByteArray::number(control.size()) + " cfA003host\n"));
    QCOMPARE(cut.readByte(), std::optional<char>(0));
    QVERIFY(cut.send(control + QByteArray(1, '\0')));
    QCOMPARE(cut.readByte(), std::optional<char>(0));
    QVERIFY(cut.send("\x03"
                     "100 dfA003host\n"));
    QCOMPARE(cut.readByte(), std::optional<char>(0));
    QVERIFY(cut.send("only part of the data"));
    QTRY_VERIFY(m_server->spoolFiles().contains("cfA003host"));

    m_server->kill();
    TestSupport::writeFile(m_server->output() + "/release", "");
    QTRY_VERIFY_WITH_TIMEOUT(m_server->printed().size() == 1, 20000);
    cut.close();

    QVERIFY(startServer());
    QTRY_VERIFY_WITH_TIMEOUT(m_server->printed().filter("dfA002host").size() == 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_server->spoolFiles().filter(QRegularExpression("^(cf|df)A00[12]")).isEmpty(), 30000);
    const QStringList lines = m_server->printed();
    QCOMPARE(lines.filter("dfA002host").size(), 1);
    QVERIFY(lines.filter("dfA001host").size() >= 1);
    QVERIFY(lines.filter("dfA001host").size() <= 2);
    QVERIFY(lines.filter("dfA003host").isEmpty());
    QVERIFY(!m_server->spoolFiles().contains("cfA003host"));
}

void ReliabilityTest::fullDiskRefusesTheJobAndGoesOn()
{
    const QString spool = m_server->home() + "/spool";
    QDir().mkpath(spool);
    if (::mount("tmpfs", QFile::encodeName(spool).constData(), "tmpfs", 0, "size=256k") != 0)
        QSKIP("cannot mount a small tmpfs here (needs root); the full-disk test did not run");
    QVERIFY(startServer());
    sendJobTheSpoolCannotHold(10);
    if (QTest::currentTestFailed())
        return;

    QVERIFY(LpdTestClient::printJob(m_server->port(), "lp", 11, "ann", "small job"));
    QTRY_VERIFY_WITH_TIMEOUT(m_server->printed().filter("dfA011host").size() == 1, 30000);
    QVERIFY(!m_server->spoolFiles().contains("cfA010host"));

    // Space comes back as soon as the refused job's files are gone: a larger job lands.
    QVERIFY(
        LpdTestClient::printJob(m_server->port(), "lp", 12, "ann", QByteArray(100 * 1024, 'y')));
    QTRY_VERIFY_WITH_TIMEOUT(m_server->printed().filter("dfA012host").size() == 1, 30000);
}

// A write beyond the file-size limit is a write error, not the end of the server.
void ReliabilityTest::fileSizeLimitRefusesTheJobAndGoesOn()
{
    QVERIFY(startServer(256 * 1024));
    sendJobTheSpoolCannotHold(20);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_server->process().state(), QProcess::Running);

    QVERIFY(LpdTestClient::printJob(m_server->port(), "lp", 21, "ann", "small job"));
    QTRY_VERIFY_WITH_TIMEOUT(m_server->printed().filter("dfA021host").size() == 1, 30000);
    QVERIFY(!m_server->spoolFiles().contains("cfA020host"));
    QCOMPARE(m_server->process().state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(ReliabilityTest)
#include "tst_reliability.moc"
