/*
 * Runs the built lpd program as a child process and finds its listening port from /proc. The port
 * comes from the sockets the child holds, matched by inode against the kernel's TCP tables. start
 * polls that until a port shows up or the child ends. Standard error is gathered into m_log both
 * by the readyRead signal and on each log call, and the wait helpers poll that log.
 */
#include "LpdProcess.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <unistd.h>

namespace {

constexpr int StartMs = 20000;
// The value of the state field that listeningPort accepts.
constexpr char ListenState[] = "0A";

// The sockets a process holds, by inode, as its descriptor table names them ("socket:[N]").
QSet<QByteArray> socketInodes(qint64 pid)
{
    QSet<QByteArray> inodes;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    // QDir::System is needed to list links whose targets, such as socket:[N], are not files.
    for (const QString& name : QDir(folder).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray path = QFile::encodeName(folder + '/' + name);
        // readlink does not end the text with a NUL and returns -1 on failure, so only a positive
        // length is used and failures give an empty link.
        const ssize_t length = ::readlink(path.constData(), target, sizeof target - 1);
        const QByteArray link(target, length > 0 ? length : 0);
        if (link.startsWith("socket:[") && link.endsWith(']'))
            inodes.insert(link.mid(8, link.size() - 9));
    }
    return inodes;
}

// The TCP port that one of these sockets listens on, 0 when none listens. Each line of the
// system's table: slot, local address:port (hex), remote address, state, ..., inode (10th).
quint16 listeningPort(qint64 pid, const QSet<QByteArray>& inodes)
{
    for (const char* table : {"tcp6", "tcp"}) {
        const QByteArray text =
            TestSupport::readFile(QStringLiteral("/proc/%1/net/%2").arg(pid).arg(table));
        // mid(1) skips the header line.
        for (const QByteArray& line : text.split('\n').mid(1)) {
            // simplified collapses the leading and repeated spaces, so the fields split cleanly.
            const QByteArrayList fields = line.simplified().split(' ');
            if (fields.size() < 10 || fields.at(3) != ListenState || !inodes.contains(fields.at(9)))
                continue;
            bool ok = false;
            // The local field ends in the port in hex: "...:1F90" gives 8080.
            const uint port = fields.at(1).split(':').last().toUInt(&ok, 16);
            if (ok && port > 0 && port <= 0xffff)
                return quint16(port);
        }
    }
    return 0;
}

} // namespace

QString LpdProcess::builtProgram()
{
    // Empty when PELLMAR_LPD is not set.
    return qEnvironmentVariable("PELLMAR_LPD");
}

ServerSettings LpdProcess::settings(const QStringList& printers)
{
    ServerSettings settings;
    settings.port = QStringLiteral("0");
    settings.printers = printers;
    settings.allowedHosts = {QStringLiteral("127.0.0.1")};
    return settings;
}

LpdProcess::LpdProcess(const QString& program) : m_program(program)
{
    QFile::setPermissions(m_runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_process.setProcessEnvironment(
        TestSupport::serverEnvironment(m_home.path(), m_runtime.path()));
    // Standard error is taken as it arrives, so m_log keeps growing while the test's event loop
    // runs.
    connect(&m_process, &QProcess::readyReadStandardError, this,
            [this] { m_log += m_process.readAllStandardError(); });
}

LpdProcess::~LpdProcess()
{
    kill();
}

void LpdProcess::writeSettings(const ServerSettings& settings)
{
    TestSupport::writeSettingsFile(m_home.path(), settings);
}

void LpdProcess::setEnvironment(const QProcessEnvironment& environment)
{
    m_process.setProcessEnvironment(environment);
}

void LpdProcess::discardLog()
{
    // Takes effect for the next start, so call it before start.
    m_process.setStandardErrorFile(QProcess::nullDevice());
}

bool LpdProcess::start(const QStringList& arguments)
{
    // Reset first, so a failed start does not report the last run's port.
    m_port = 0;
    m_process.start(m_program, arguments);
    if (!m_process.waitForStarted())
        return false;
    const qint64 pid = m_process.processId();
    // A program that ends before it listens does not wait out the time.
    const bool settled = QTest::qWaitFor(
        [&] {
            // A child that has ended stops the wait with m_port still 0, so start returns false.
            if (m_process.state() == QProcess::NotRunning)
                return true;
            // Read again on each poll, since the listener's socket appears during start-up.
            m_port = listeningPort(pid, socketInodes(pid));
            return m_port != 0;
        },
        StartMs);
    return settled && m_port != 0;
}

QByteArray LpdProcess::log()
{
    // Takes what the signal has not yet delivered, so the log is current even when no events have
    // run.
    m_log += m_process.readAllStandardError();
    return m_log;
}

bool LpdProcess::waitForLog(const QByteArray& text, int timeoutMs)
{
    // qWaitFor processes events between checks, so the signal keeps feeding m_log.
    return QTest::qWaitFor([&] { return log().contains(text); }, timeoutMs);
}

bool LpdProcess::waitForLoopbackClient(int timeoutMs)
{
    static const QRegularExpression connected(
        QStringLiteral("^Remote 127\\.0\\.0\\.1( \\S+)? connected$"),
        QRegularExpression::MultilineOption);
    return QTest::qWaitFor([&] { return connected.match(QString::fromUtf8(log())).hasMatch(); },
                           timeoutMs);
}

bool LpdProcess::terminate(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return false;
    m_process.terminate();
    // True only for an exit in time that was not a crash.
    return m_process.waitForFinished(timeoutMs) && m_process.exitStatus() == QProcess::NormalExit;
}

void LpdProcess::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    // Waits up to 10 s for the child to end.
    m_process.waitForFinished(10000);
}

ServerSettings LpdProcess::recordingSettings() const
{
    QDir().mkpath(output());
    // The printer line becomes "lp <fixtures>/interop/record-print.sh %p/%d <output>".
    return settings(
        {"lp " + TestSupport::fixturesDir() + "/interop/record-print.sh %p/%d " + output()});
}

QStringList LpdProcess::printed() const
{
    // SkipEmptyParts drops the empty part after the last newline.
    return QString::fromUtf8(TestSupport::readFile(output() + "/printed.log"))
        .split('\n', Qt::SkipEmptyParts);
}

QStringList LpdProcess::spoolFiles(const QString& printer) const
{
    return QDir(home() + "/spool/" + printer).entryList(QDir::Files, QDir::Name);
}
