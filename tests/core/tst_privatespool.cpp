/*
 * Checks the permission bits of what the server writes. The spool folder, the printer folder and
 * the job files are covered whether a job arrives over a connection or through ManualJob, and the
 * settings file is covered too. init clears the umask before every test and cleanup restores the
 * saved one. The private modes of job files therefore have to come from the server itself, while
 * the settings file is expected to follow whatever umask is set.
 */
#include "ScriptedClient.h"
#include "TestServer.h"

#include "config/SettingsFile.h"
#include "spool/JobList.h"
#include "spool/ManualJob.h"
#include "spool/SpoolClaims.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Job files hold other people's documents: the spool keeps them from other users whatever
// the umask the server was started with; the settings file follows the umask.
class PrivateSpoolTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void receivedJobIsPrivate();
    void jobAddedByHandIsPrivate();
    void settingsFileKeepsTheUmask();

private:
    // The umask in force before each test, kept so cleanup can restore it.
    mode_t m_savedUmask = 0;
};

namespace {

// The permission bits, or -1 when the path does not exist.
int modeOf(const QByteArray& path)
{
    struct stat info
    {
    };
    // lstat does not follow a symbolic link, so a link placed where a folder should be reports its
    // own mode, not its target's.
    if (::lstat(path.constData(), &info) != 0)
        return -1;
    // Masking with 07777 keeps the permission, set-id and sticky bits and drops the file type.
    return int(info.st_mode & 07777);
}

QByteArray subcommand(char code, const QByteArray& size, const QByteArray& name)
{
    return code + size + ' ' + name + '\n';
}

bool sendFile(ScriptedClient& client, char code, const QByteArray& name, const QByteArray& bytes)
{
    const qsizetype before = client.received().size();
    // The subcommand and the bytes with their closing zero are each answered with one byte. Only
    // two zero bytes since the start count as the file being sent.
    return client.exchange(subcommand(code, QByteArray::number(bytes.size()), name)) &&
           client.exchange(bytes + '\0') && client.received().mid(before) == QByteArray(2, '\0');
}

} // namespace

void PrivateSpoolTest::init()
{
    // With umask 0, any mode stricter than the requested one must be set by the server on purpose.
    m_savedUmask = ::umask(0);
}

void PrivateSpoolTest::cleanup()
{
    ::umask(m_savedUmask);
}

void PrivateSpoolTest::receivedJobIsPrivate()
{
    TestServer server;
    QVERIFY(server.started());
    ScriptedClient client;
    QVERIFY(client.connectTo(server.port()));
    QVERIFY(client.exchange("\x02lp\n"));
    QVERIFY(sendFile(client, '\x02', "cfA001client", "Hclient\nPann\nldfA001client\n"));
    QVERIFY(sendFile(client, '\x03', "dfA001client", "someone's letter\n"));
    client.close();
    QVERIFY(server.waitForClosedSessions());

    const QByteArrayList files = server.spoolFiles("lp");
    QVERIFY(files.contains("cfA001client"));
    QVERIFY(files.contains("dfA001client"));
    // Both the spool folder and the printer folder are owner-only. Every job file is owner read
    // and write.
    QCOMPARE(modeOf(server.spoolDir()), 0700);
    QCOMPARE(modeOf(server.spoolDir() + "/lp"), 0700);
    for (const QByteArray& name : files)
        QCOMPARE(modeOf(server.jobPath("lp", name)), 0600);
}

void PrivateSpoolTest::jobAddedByHandIsPrivate()
{
    QTemporaryDir folder;
    const QByteArray spool = QFile::encodeName(folder.filePath("spool"));
    const QString source = folder.filePath("letter.txt");
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a letter\n");
    file.close();

    JobList jobs;
    SpoolClaims claims;
    ManualJob::Input input;
    input.spoolDir = spool;
    input.printer = "lp";
    input.sourcePath = source;
    input.jobs = &jobs;
    input.claims = &claims;
    QVERIFY(ManualJob(std::move(input)).submit());

    QCOMPARE(modeOf(spool + "/lp"), 0700);
    // The cfA and dfA files share the base name ManualJob gives number 0.
    const QByteArray base = ManualJob::baseName(0);
    QCOMPARE(modeOf(spool + "/lp/cfA" + base), 0600);
    QCOMPARE(modeOf(spool + "/lp/dfA" + base), 0600);
}

void PrivateSpoolTest::settingsFileKeepsTheUmask()
{
    QTemporaryDir folder;
    ::umask(027);
    QVERIFY(SettingsFile::save(folder.path(), ServerSettings{}, nullptr));
    QCOMPARE(modeOf(QFile::encodeName(SettingsFile::path(folder.path()))), 0640);
}

QTEST_GUILESS_MAIN(PrivateSpoolTest)
#include "tst_privatespool.moc"
