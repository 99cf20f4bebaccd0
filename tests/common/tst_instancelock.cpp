/*
 * Tests InstanceLock with the runtime folder pointed at a temporary folder. The same executable
 * doubles as a helper process: when PELLMAR_TEST_HOLD_LOCK is set, main takes the lock, prints
 * whether it got it, and holds it until stdin closes. The tests look at the lock from this process
 * and from helpers, including one that is killed, and use isHeldElsewhere as a probe that never
 * takes the lock.
 */
#include "common/InstanceLock.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>

namespace {

// Run as a helper process, this program takes the lock, says whether it got it, and keeps it
// until its standard input closes.
constexpr char HolderVariable[] = "PELLMAR_TEST_HOLD_LOCK";

int holdLockUntilInputCloses()
{
    InstanceLock lock;
    std::puts(lock.tryAcquire() ? "held" : "busy");
    std::fflush(stdout);
    // Blocks until the parent closes its write channel. The lock object lives until then, so the
    // lock stays taken while the test checks it.
    while (std::getchar() != EOF) {
    }
    return 0;
}

} // namespace

class InstanceLockTest final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_runtime;

    // Runs this test binary again with the helper variable set, so main goes to the helper branch.
    // Then waits for the helper's single line, "held" or "busy".
    void startHolder(QProcess& holder, QByteArray* answer)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(HolderVariable), QStringLiteral("1"));
        holder.setProcessEnvironment(environment);
        holder.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(holder.waitForStarted());
        QVERIFY(holder.waitForReadyRead());
        *answer = holder.readLine().trimmed();
    }

private slots:
    // The temporary folder lasts for the whole test object, so the lock file is removed before
    // each test to keep results from leaking between tests.
    void init()
    {
        QVERIFY(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        QFile::remove(InstanceLock::lockFilePath());
    }

    void theLockFileLivesInTheRuntimeFolder()
    {
        QCOMPARE(InstanceLock::lockFilePath(), m_runtime.filePath(QStringLiteral("pellmar.lock")));
    }

    // A probe on a free lock must not create the file. Repeated probes after a release must not
    // leave it taken either, or the second tryAcquire would fail.
    void theProbeNeverTakesTheLock()
    {
        QVERIFY(!InstanceLock::isHeldElsewhere());
        QVERIFY(!QFile::exists(InstanceLock::lockFilePath()));

        InstanceLock first;
        QVERIFY(first.tryAcquire());
        first.release();
        QVERIFY(!InstanceLock::isHeldElsewhere());
        QVERIFY(!InstanceLock::isHeldElsewhere());

        InstanceLock second;
        QVERIFY(second.tryAcquire());
        QVERIFY(second.held());
    }

    // isHeldElsewhere is true even when the holder is in this same process. A second InstanceLock
    // here is refused until the first releases.
    void aHolderInThisProcessIsSeenAndExcludesAnother()
    {
        InstanceLock holder;
        QVERIFY(holder.tryAcquire());
        QVERIFY(InstanceLock::isHeldElsewhere());

        InstanceLock other;
        QVERIFY(!other.tryAcquire());
        QVERIFY(!other.held());

        holder.release();
        QVERIFY(!InstanceLock::isHeldElsewhere());
        QVERIFY(other.tryAcquire());
        QVERIFY(InstanceLock::isHeldElsewhere());
    }

    void aHolderInAnotherProcessIsSeenUntilItEnds()
    {
        QProcess holder;
        QByteArray answer;
        startHolder(holder, &answer);
        QCOMPARE(answer, QByteArray("held"));

        QVERIFY(InstanceLock::isHeldElsewhere());
        InstanceLock here;
        QVERIFY(!here.tryAcquire());

        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished());
        QVERIFY(!InstanceLock::isHeldElsewhere());
        QVERIFY(here.tryAcquire());
    }

    // After a kill the lock file is still there, yet the lock counts as free. Holding the lock
    // therefore depends on a live holder, not on the file existing.
    void aCrashedHolderLeavesTheLockFree()
    {
        QProcess holder;
        QByteArray answer;
        startHolder(holder, &answer);
        QCOMPARE(answer, QByteArray("held"));

        holder.kill();
        QVERIFY(holder.waitForFinished());
        QCOMPARE(holder.exitStatus(), QProcess::CrashExit);
        QVERIFY(QFile::exists(InstanceLock::lockFilePath()));
        QVERIFY(!InstanceLock::isHeldElsewhere());
    }

    // The helper answering "busy" must not disturb this process's hold, which is checked after the
    // helper has exited.
    void anotherProcessFindsTheLockTaken()
    {
        InstanceLock here;
        QVERIFY(here.tryAcquire());

        QProcess holder;
        QByteArray answer;
        startHolder(holder, &answer);
        QCOMPARE(answer, QByteArray("busy"));
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished());

        QVERIFY(here.held());
        QVERIFY(InstanceLock::isHeldElsewhere());
    }
};

int main(int argc, char* argv[])
{
    // Checked before any Qt object is made, so a helper run never enters the test runner.
    if (std::getenv(HolderVariable) != nullptr)
        return holdLockUntilInputCloses();
    QCoreApplication app(argc, argv);
    InstanceLockTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instancelock.moc"
