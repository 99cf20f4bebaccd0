#include "core/ServerCore.h"

#include "config/PrinterEntry.h"
#include "config/SettingsFile.h"
#include "core/LpdConnection.h"
#include "core/SocketCount.h"
#include "spool/DespoolWorker.h"
#include "spool/ManualJob.h"
#include "spool/Recovery.h"
#include "spool/SpoolPaths.h"
#include "spool/SystemPrinters.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QThread>

#include <malloc.h>
#include <sys/socket.h>

#include <cstdio>

namespace {

QHostAddress peerAddressOf(int descriptor)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return {};
    return QHostAddress(reinterpret_cast<const sockaddr*>(&peer));
}

QByteArray addressText(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (!isV4)
        return address.toString().toLatin1();
    return QByteArray::number(v4 >> 24) + '.' + QByteArray::number((v4 >> 16) & 0xff) + '.' +
           QByteArray::number((v4 >> 8) & 0xff) + '.' + QByteArray::number(v4 & 0xff);
}

} // namespace

ServerCore::ServerCore(const QString& settingsFolder, const Clock* clock, QObject* parent)
    : QObject(parent), m_settingsFolder(settingsFolder), m_clock(clock ? clock : &m_systemClock),
      m_hostNames(m_clock)
{
    SocketCount::added();
    m_listener.setMaxPendingConnections(1000);
    connect(&m_listener, &QTcpServer::newConnection, this, &ServerCore::acceptConnection);
    connect(&m_driverTimer, &DriverTimer::tick, this, &ServerCore::driverTick);
}

ServerCore::~ServerCore()
{
    shutDown();
    waitForWorker();
    SocketCount::removed();
}

bool ServerCore::startUp()
{
    m_settings.port = QStringLiteral("515");
    m_settings.logging = LogSwitches{};
    setPrinters({});
    loadSettings();
    QString error;
    if (!openListener(&error)) {
        reportError(error);
        return false;
    }
    recoverSpooledJobs();
    if (!m_jobs.isEmpty())
        m_driverTimer.switchOn();
    return true;
}

void ServerCore::shutDown()
{
    m_driverTimer.switchOff();
    m_listener.stopListening();
    m_sessions.clearForShutdown();
}

void ServerCore::loadSettings()
{
    ServerSettings loaded = m_settings;
    SettingsFile::load(m_settingsFolder, loaded);
    const QStringList printers = loaded.printers;
    m_settings = loaded;
    m_log.setSwitches(m_settings.logging);
    setPrinters(printers);
}

bool ServerCore::saveSettings()
{
    QString error;
    if (SettingsFile::save(m_settingsFolder, m_settings, &error))
        return true;
    reportError(QStringLiteral("Failure writing ini file"));
    return false;
}

void ServerCore::recoverSpooledJobs()
{
    RecoveryInput input;
    input.printerLines = printersSnapshot();
    for (const QByteArray& name : SystemPrinters::names()) {
        bool configured = false;
        for (const QString& line : input.printerLines)
            configured = configured || PrinterEntry::name(line).toUtf8() == name;
        if (!configured)
            input.systemPrinters.append(name);
    }
    input.spoolDir = QFile::encodeName(spoolDir());
    input.jobs = &m_jobs;
    input.claims = &m_claims;
    input.log = [this](const QByteArray& line) { m_log.append(line); };
    ::recoverSpooledJobs(input);
    emit jobsChanged();
}

bool ServerCore::applyGeneralSettings(const GeneralSettings& general, QString* listenerError)
{
    m_settings.spoolDir = general.spoolDir;
    m_settings.timeoutMinutes = general.timeoutMinutes;
    m_settings.maxConnections = general.maxConnections;
    if (general.port != m_settings.port) {
        closeListener();
        m_settings.port = general.port;
        if (!openListener(listenerError))
            return false;
    }
    m_settings.allowedHosts = general.allowedHosts;
    saveSettings();
    recoverSpooledJobs();
    return true;
}

bool ServerCore::setLogSwitches(const LogSwitches& switches)
{
    m_log.setSwitches(switches);
    m_settings.logging = switches;
    return saveSettings();
}

bool ServerCore::addManualJob(const QString& printer, const QString& sourcePath)
{
    ManualJob::Input input;
    input.spoolDir = QFile::encodeName(spoolDir());
    input.printer = printer.toUtf8();
    input.sourcePath = sourcePath;
    input.jobs = &m_jobs;
    input.claims = &m_claims;
    input.log = [this](const QByteArray& line) { m_log.append(line); };
    if (!ManualJob(std::move(input)).submit())
        return false;
    m_driverTimer.switchOn();
    return true;
}

bool ServerCore::openListener(QString* error)
{
    m_listener.stopListening();
    bool ok = false;
    const uint port = m_settings.port.trimmed().toUInt(&ok);
    if (!ok || port > 65535) {
        if (error)
            *error = QStringLiteral("Invalid port: %1").arg(m_settings.port);
        return false;
    }
    if (!m_listener.listen(QHostAddress::AnyIPv4, quint16(port))) {
        if (error)
            *error = m_listener.errorString();
        return false;
    }
    return true;
}

void ServerCore::closeListener()
{
    m_listener.stopListening();
}

void ServerCore::setPrinters(const QStringList& printers)
{
    {
        std::lock_guard lock(m_printersLock);
        m_settings.printers = printers;
    }
    emit printersChanged();
}

QStringList ServerCore::printersSnapshot() const
{
    std::lock_guard lock(m_printersLock);
    return m_settings.printers;
}

void ServerCore::reportError(const QString& text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    emit errorRaised(text);
}

void ServerCore::driverTick()
{
    if (m_runningWorkers == 0 && !m_jobs.isEmpty()) {
        m_jobsChanged = false;
        ++m_runningWorkers;
        m_driverTimer.setPeriod(DriverTimer::SlowPeriod);
        m_log.append(LogCategory::Printing, "Timer1: forked job, " +
                                                QByteArray::number(m_runningWorkers) +
                                                " jobs running");
        startWorker();
    }
    if (m_jobs.isEmpty() && m_sessions.isEmpty()) {
        m_driverTimer.setPeriod(DriverTimer::SlowPeriod);
        m_driverTimer.switchOff();
        m_log.append(LogCategory::Connecting, "Timer1: Nothing to do, timer disabled");
        releaseFreedMemory();
        return;
    }
    sweepSessions();
    m_lastSessionCount = m_sessions.count();
    emit sessionCountChanged(m_lastSessionCount);
    if (m_lastSessionCount < m_settings.maxConnections && !m_listener.isListening()) {
        QString error;
        if (!openListener(&error)) {
            reportError(error);
            return;
        }
        m_log.append("Listening again.");
    }
    if (m_jobs.isEmpty() && m_sessions.isEmpty()) {
        m_driverTimer.setPeriod(DriverTimer::SlowPeriod);
        m_driverTimer.switchOff();
        m_log.append(LogCategory::Connecting, "Timer1: nothing to do, disabeling timer");
        releaseFreedMemory();
    }
}

// A burst of clients leaves the allocator holding memory that nothing uses any more; once
// the server is idle it goes back to the system, so a server that runs for months stays small.
void ServerCore::releaseFreedMemory()
{
    ::malloc_trim(0);
}

void ServerCore::sweepSessions()
{
    const qint64 timeoutMs = qint64(m_settings.timeoutMinutes) * 60 * 1000;
    int position = 0;
    SessionEntry* node = m_sessions.first();
    while (node) {
        ++position;
        LpdConnection* connection = node->connection.get();
        const bool active = connection->active();
        if (active && m_clock->nowMs() <= connection->lastActivity() + timeoutMs) {
            node = node->next;
            continue;
        }
        if (active)
            m_log.append(connection->peerText() + " Timeout - closed.");
        m_log.append(LogCategory::Connecting,
                     "Timer1: Session " + QByteArray::number(position) + " to be disposed");
        node->connection.reset();
        m_sessions.remove(node);
        node = m_sessions.first();
        position = 0;
    }
}

void ServerCore::startWorker()
{
    DespoolWorker::Environment environment;
    environment.jobs = &m_jobs;
    environment.printerEntries = [this] { return printersSnapshot(); };
    environment.systemPrinterNames = [] { return SystemPrinters::names(); };
    environment.spoolDir = QFile::encodeName(spoolDir());
    environment.jobsChanged = &m_jobsChanged;
    environment.log = [this](const QByteArray& line) { handOverLine(line); };
    auto* worker = new DespoolWorker(std::move(environment), this);
    // Attached before the worker runs, so every pass ends in workerFinished.
    connect(worker, &DespoolWorker::finished, this, &ServerCore::workerFinished);
    connect(worker, &DespoolWorker::finished, worker, &QObject::deleteLater);
    m_worker = worker;
    worker->start();
}

void ServerCore::handOverLine(const QByteArray& line)
{
    std::unique_lock lock(m_handOverLock);
    m_handOverLines.push_back(line);
    const quint64 ticket = ++m_linesHandedOver;
    lock.unlock();
    // The call carries no data: the line waits under the lock.
    QMetaObject::invokeMethod(this, "drainWorkerLines", Qt::QueuedConnection);
    lock.lock();
    m_handOverDone.wait(lock, [this, ticket] { return m_linesAppended >= ticket; });
}

void ServerCore::drainWorkerLines()
{
    std::unique_lock lock(m_handOverLock);
    while (!m_handOverLines.empty()) {
        const QByteArray line = std::move(m_handOverLines.front());
        m_handOverLines.pop_front();
        // Listeners of the log may do anything, so the worker's lock is not held.
        lock.unlock();
        m_log.append(line);
        lock.lock();
        ++m_linesAppended;
    }
    m_handOverDone.notify_all();
}

void ServerCore::workerFinished()
{
    // finished() comes after the worker's thread was joined.
    --m_runningWorkers;
    m_log.append(LogCategory::Printing,
                 "Job terminated, " + QByteArray::number(m_runningWorkers) + " jobs still running");
    if (m_jobsChanged) {
        emit jobsChanged();
        m_jobsChanged = false;
    }
}

void ServerCore::waitForWorker()
{
    // The worker's log lines and its end arrive as posted calls, which wake this loop.
    while (m_runningWorkers > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void ServerCore::dequeue(const QSet<quint64>& ids)
{
    const QByteArray spool = QFile::encodeName(spoolDir());
    for (const SpoolJob& job : m_jobs.removeIds(ids))
        SpoolPaths::removeJobFiles(spool, job);
    emit jobsChanged();
}

QByteArrayList ServerCore::queueNames() const
{
    QByteArrayList names = SystemPrinters::names();
    for (const QString& line : printersSnapshot()) {
        const QByteArray token = PrinterEntry::nameToken(line).toUtf8();
        if (!token.isEmpty())
            names.append(token);
    }
    return names;
}

bool ServerCore::hostAllowed(const QByteArray& address) const
{
    for (const QString& host : m_settings.allowedHosts) {
        if (!host.isEmpty() && address.startsWith(host.toUtf8()))
            return true;
    }
    return false;
}

void ServerCore::acceptConnection()
{
    int descriptor = -1;
    while (m_listener.isListening() && (descriptor = m_listener.nextDescriptor()) >= 0)
        acceptOne(descriptor);
}

void ServerCore::acceptOne(int descriptor)
{
    m_driverTimer.switchOff();
    m_log.append(LogCategory::Connecting, "Session available, starting");

    ConnectionContext context;
    context.printerNames = queueNames();
    context.spoolDir = QFile::encodeName(spoolDir());
    context.log = &m_log;
    context.jobs = &m_jobs;
    context.claims = &m_claims;
    context.clock = m_clock;
    SessionEntry* node = m_sessions.append(nullptr);
    const int number = m_sessions.count();
    // Lines of a category that is off are not even composed: this runs for every client.
    const bool connecting = m_log.isOn(LogCategory::Connecting);
    if (connecting)
        m_log.append("Session available, object allocated, number is " +
                     QByteArray::number(number) + ".");
    node->connection = std::make_unique<LpdConnection>(context);
    LpdConnection* connection = node->connection.get();

    if (number >= m_settings.maxConnections) {
        m_log.append("Connection limit reached - throttled");
        m_listener.stopListening();
    }
    m_driverTimer.switchOn();
    m_log.append(LogCategory::Connecting, "Session available, timer started");
    connect(connection, &LpdConnection::closed, this, &ServerCore::connectionClosed);

    const QHostAddress peer = peerAddressOf(descriptor);
    connection->attachSocket(descriptor);
    m_log.append(LogCategory::Connecting, "Session available, getting peer name");
    const QByteArray address = addressText(peer);
    if (connecting)
        m_log.append("Session available, got peer " + address);

    if (!hostAllowed(address)) {
        m_log.append("Remote " + address + " no permission.");
        connection->setPeerText(address);
        connection->sendText("No permission!\n");
        connection->close();
        return;
    }
    m_log.append(LogCategory::Connecting, "Session available, try to get peer name ");
    QByteArray peerText = address;
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    const QByteArray name = isV4 ? m_hostNames.nameOf(v4) : QByteArray();
    if (!name.isEmpty()) {
        if (connecting)
            m_log.append("Session available, got peer name " + name);
        peerText = address + ' ' + name;
    }
    m_connectionLines.append(peerText);
    emit connectionsChanged();
    connection->setPeerText(peerText);
    m_log.append("Remote " + peerText + " connected");
    connection->start();
}

void ServerCore::connectionClosed(LpdConnection* connection)
{
    const QByteArray peerText = connection->peerText();
    for (qsizetype i = 0; i < m_connectionLines.size(); ++i) {
        if (m_connectionLines.at(i).compare(peerText, Qt::CaseInsensitive) == 0) {
            m_connectionLines.removeAt(i);
            emit connectionsChanged();
            break;
        }
    }
    m_log.append("Remote " + peerText + " (was) closed.");
    emit jobsChanged();
    if (m_runningWorkers == 0)
        m_driverTimer.setPeriod(DriverTimer::FastPeriod);
    m_driverTimer.switchOn();
    m_log.append(LogCategory::Connecting, "Session closed, timer started ");
}
