#include "LpdTestClient.h"
#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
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
    void killServer();
    QStringList printed() const;
    QStringList spoolFiles() const;

    QString m_lpd;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QTemporaryDir> m_runtime;
    std::unique_ptr<QProcess> m_server;
    QString m_output;
    quint16 m_port = 0;
    // What the server wrote to standard error: its log.
    QByteArray m_log;
};

namespace {

QString printCommand()
{
    return QStringLiteral(PELLMAR_TEST_DATA) + "/interop/record-print.sh";
}

} // namespace

void ReliabilityTest::init()
{
    m_lpd = qEnvironmentVariable("PELLMAR_LPD");
    if (m_lpd.isEmpty())
        QSKIP("the server program is not built (no window library)");
    m_home = std::make_unique<QTemporaryDir>();
    m_runtime = std::make_unique<QTemporaryDir>();
    QFile::setPermissions(m_runtime->path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_output = m_home->filePath("output");
    QDir().mkpath(m_output);
    m_port = TestSupport::freePort();
    m_log.clear();
    const QByteArray settings = "PORT\r\n" + QByteArray::number(m_port) +
                                "\r\n\r\nPRINTERS\r\nlp " + printCommand().toUtf8() + " %p/%d " +
                                m_output.toUtf8() + "\r\n\r\nHOSTS\r\n127.0.0.1\r\n";
    TestSupport::writeFile(m_home->filePath("lpd.ini"), settings);
}

void ReliabilityTest::cleanup()
{
    if (m_server && m_server->state() != QProcess::NotRunning) {
        m_server->terminate();
        m_server->waitForFinished(10000);
    }
    m_server.reset();
    if (m_home)
        ::umount2(QFile::encodeName(m_home->filePath("spool")).constData(), MNT_DETACH);
}

bool ReliabilityTest::startServer(rlim_t fileSizeLimit)
{
    const QProcessEnvironment environment =
        TestSupport::serverEnvironment(m_home->path(), m_runtime->path());
    m_server = std::make_unique<QProcess>();
    m_server->setProcessEnvironment(environment);
    connect(m_server.get(), &QProcess::readyReadStandardError, this,
            [this] { m_log += m_server->readAllStandardError(); });
    if (fileSizeLimit > 0) {
        m_server->setChildProcessModifier([fileSizeLimit] {
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    m_server->start(m_lpd, {"hide"});
    if (!m_server->waitForStarted())
        return false;
    LpdTestClient probe;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (probe.connectTo(m_port))
            return true;
        QTest::qWait(100);
    }
    return false;
}

void ReliabilityTest::killServer()
{
    ::kill(pid_t(m_server->processId()), SIGKILL);
    m_server->waitForFinished(10000);
}

QStringList ReliabilityTest::printed() const
{
    return QString::fromUtf8(TestSupport::readFile(m_output + "/printed.log"))
        .split('\n', Qt::SkipEmptyParts);
}

QStringList ReliabilityTest::spoolFiles() const
{
    return QDir(m_home->filePath("spool/lp")).entryList(QDir::Files, QDir::Name);
}

void ReliabilityTest::killedServerRecoversEveryAcknowledgedJob()
{
    QVERIFY(startServer());
    // Job 1 stays in print, job 2 waits behind it, job 3 is cut in the middle of its data.
    QVERIFY(LpdTestClient::printJob(m_port, "lp", 1, "ann", "HOLD one"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_output + "/holding"), 20000);
    QVERIFY(LpdTestClient::printJob(m_port, "lp", 2, "bob", "two"));

    LpdTestClient cut;
    QVERIFY(cut.connectTo(m_port));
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
    QTRY_VERIFY(spoolFiles().contains("cfA003host"));

    killServer();
    TestSupport::writeFile(m_output + "/release", "");
    QTRY_VERIFY_WITH_TIMEOUT(printed().size() == 1, 20000);
    cut.close();

    QVERIFY(startServer());
    QTRY_VERIFY_WITH_TIMEOUT(printed().filter("dfA002host").size() == 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(spoolFiles().filter(QRegularExpression("^(cf|df)A00[12]")).isEmpty(),
                             30000);
    const QStringList lines = printed();
    QCOMPARE(lines.filter("dfA002host").size(), 1);
    QVERIFY(lines.filter("dfA001host").size() >= 1);
    QVERIFY(lines.filter("dfA001host").size() <= 2);
    QVERIFY(lines.filter("dfA003host").isEmpty());
    QVERIFY(!spoolFiles().contains("cfA003host"));
}

void ReliabilityTest::fullDiskRefusesTheJobAndGoesOn()
{
    const QString spool = m_home->filePath("spool");
    QDir().mkpath(spool);
    if (::mount("tmpfs", QFile::encodeName(spool).constData(), "tmpfs", 0, "size=256k") != 0)
        QSKIP("cannot mount a small tmpfs here (needs root); the full-disk test did not run");
    QVERIFY(startServer());
    const QByteArray big(600 * 1024, 'x');

    LpdTestClient client;
    QVERIFY(client.connectTo(m_port));
    const QByteArray control = "Hhost\nPann\nldfA010host\n";
    QVERIFY(client.send("\x02lp\n"));
    QCOMPARE(client.readByte(), std::optional<char>(0));
    QVERIFY(client.send("\x02" + QByteArray::number(control.size()) + " cfA010host\n"));
    QCOMPARE(client.readByte(), std::optional<char>(0));
    QVERIFY(client.send(control + QByteArray(1, '\0')));
    QCOMPARE(client.readByte(), std::optional<char>(0));
    QVERIFY(client.send("\x03" + QByteArray::number(big.size()) + " dfA010host\n"));
    QCOMPARE(client.readByte(), std::optional<char>(0));
    // The server refuses in the middle of the data, so the rest may not be taken any more.
    std::thread sender([&client, &big] { client.send(big + QByteArray(1, '\0')); });
    const std::optional<char> reply = client.readByte(20000);
    sender.join();
    QCOMPARE(reply, std::optional<char>(1));
    QTRY_VERIFY(m_log.contains("ERROR: Cannot write file for lp."));
    QVERIFY(!QFileInfo::exists(spool + "/lp/dfA010host"));
    client.close();

    QVERIFY(LpdTestClient::printJob(m_port, "lp", 11, "ann", "small job"));
    QTRY_VERIFY_WITH_TIMEOUT(printed().filter("dfA011host").size() == 1, 30000);
    QVERIFY(!spoolFiles().contains("cfA010host"));

    // Space comes back as soon as the refused job's files are gone: a larger job lands.
    QVERIFY(LpdTestClient::printJob(m_port, "lp", 12, "ann", QByteArray(100 * 1024, 'y')));
    QTRY_VERIFY_WITH_TIMEOUT(printed().filter("dfA012host").size() == 1, 30000);
}

// A write beyond the file-size limit is a write error, not the end of the server.
void ReliabilityTest::fileSizeLimitRefusesTheJobAndGoesOn()
{
    QVERIFY(startServer(256 * 1024));
    const QByteArray big(600 * 1024, 'x');
    LpdTestClient client;
    QVERIFY(client.connectTo(m_port));
    const QByteArray control = "Hhost\nPann\nldfA020host\n";
    QVERIFY(client.send("\x02lp\n"));
    QCOMPARE(client.readByte(), std::optional<char>(0));
    QVERIFY(client.send("\x02" + QByteArray::number(control.size()) + " cfA020host\n"));
    QCOMPARE(client.readByte(), std::optional<char>(0));
    QVERIFY(client.send(control + QByteArray(1, '\0')));
    QCOMPARE(client.readByte(), std::optional<char>(0));
    QVERIFY(client.send("\x03" + QByteArray::number(big.size()) + " dfA020host\n"));
    QCOMPARE(client.readByte(), std::optional<char>(0));
    std::thread sender([&client, &big] { client.send(big + QByteArray(1, '\0')); });
    const std::optional<char> reply = client.readByte(20000);
    sender.join();
    QCOMPARE(reply, std::optional<char>(1));
    QTRY_VERIFY(m_log.contains("ERROR: Cannot write file for lp."));
    QVERIFY(!QFileInfo::exists(m_home->filePath("spool/lp/dfA020host")));
    client.close();
    QCOMPARE(m_server->state(), QProcess::Running);

    QVERIFY(LpdTestClient::printJob(m_port, "lp", 21, "ann", "small job"));
    QTRY_VERIFY_WITH_TIMEOUT(printed().filter("dfA021host").size() == 1, 30000);
    QVERIFY(!spoolFiles().contains("cfA020host"));
    QCOMPARE(m_server->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(ReliabilityTest)
#include "tst_reliability.moc"
