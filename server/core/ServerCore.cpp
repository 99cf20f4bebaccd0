/*
 * Runs the print server on the main thread: it owns the listener and its sessions, the job list,
 * the driver timer, the despool worker and the log. startUp loads the settings, opens the listener
 * and recovers spooled jobs. Accepted clients become LpdConnection sessions that are checked
 * against the allowed hosts and then left to serve the protocol. Closed sessions are parked and
 * freed on a later driver tick. Each tick starts a worker when a print is due, times out idle
 * sessions and reopens or throttles the listener, and the driver sleeps until the next due print
 * once nothing is left. The worker's log lines come back to this thread through a locked queue and
 * a posted call.
 */
#include "core/ServerCore.h"

#include "config/PrinterEntry.h"
#include "config/SettingsFile.h"
#include "core/LpdConnection.h"
#include "core/SocketCount.h"
#include "core/TerminationSignals.h"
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

// Returns a null address when the descriptor has no peer.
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

// Without a clock seam the system clock is used; the job list gets its own copy of the clock
// pointer for its due times.
ServerCore::ServerCore(const QString& settingsFolder, const ServerCoreSeams& seams, QObject* parent)
    : QObject(parent), m_settingsFolder(settingsFolder),
      m_clock(seams.clock ? seams.clock : &m_systemClock), m_hostNames(m_clock, seams.resolver),
      m_driverTimer(seams.driverPace)
{
    // Paired with SocketCount::removed in the destructor.
    SocketCount::added();
    connect(&m_listener, &LpdListener::clientWaiting, this, &ServerCore::acceptConnection);
    connect(&m_driverTimer, &DriverTimer::tick, this, &ServerCore::driverTick);
    connect(&m_driverTimer, &DriverTimer::wake, this, &ServerCore::wakeDriver);
    m_jobs.setClock([clock = m_clock] { return clock->nowMs(); });
}

ServerCore::~ServerCore()
{
    // Shutting down first keeps new work from starting while the worker is awaited.
    shutDown();
    waitForWorker();
    SocketCount::removed();
}

bool ServerCore::startUp()
{
    // Defaults are set before loading, so values the settings file lacks keep them.
    m_settings.port = QStringLiteral("515");
    m_settings.logging = LogSwitches{};
    setPrinters({});
    ignoreFileSizeLimitSignal();
    loadSettings();
    QString error;
    // When no listener opens, startup ends before any spooled job is recovered or the driver runs.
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
    // The timer and any pending wake go first so no new worker starts while the rest is torn down.
    m_driverTimer.switchOff();
    m_driverTimer.cancelWake();
    m_listener.stopListening();
    m_listener.abandonSessions();
    m_closedSessions.clear();
    finishPrinting();
}

void ServerCore::finishPrinting()
{
    // Escalates: ask the worker to stop after its current job, interrupt the running command after
    // ShutdownWaitMs, kill that same run after KillGraceMs more, then wait for as long as it
    // takes.
    if (m_runningWorkers == 0 || !m_worker)
        return;
    m_worker->stopAfterCurrentJob();
    if (waitForWorker(QDeadlineTimer(ShutdownWaitMs)))
        return;
    if (m_worker) {
        const quint64 run = m_worker->interruptCommand();
        if (!waitForWorker(QDeadlineTimer(KillGraceMs)) && m_worker)
            m_worker->killCommand(run);
    }
    waitForWorker();
}

void ServerCore::loadSettings()
{
    // Loading into a copy of the current settings lets absent keys keep their current values.
    ServerSettings loaded = m_settings;
    SettingsFile::load(m_settingsFolder, loaded);
    const QStringList printers = loaded.printers;
    m_settings = loaded;
    m_log.setSwitches(m_settings.logging);
    // The printer lines are applied through setPrinters, which emits printersChanged.
    setPrinters(printers);
}

bool ServerCore::saveSettings()
{
    QString error;
    if (SettingsFile::save(m_settingsFolder, m_settings, &error))
        return true;
    // The detailed error from SettingsFile is not passed on; the operator sees this fixed text.
    reportError(QStringLiteral("Failure writing ini file"));
    return false;
}

void ServerCore::recoverSpooledJobs()
{
    RecoveryInput input;
    input.printerLines = printersSnapshot();
    // Only system printers without a configured line of the same name are listed, judged against a
    // snapshot taken now.
    input.systemPrinters = [lines = input.printerLines] {
        QByteArrayList unlisted;
        for (const QByteArray& name : SystemPrinters::names()) {
            bool configured = false;
            for (const QString& line : lines)
                configured = configured || PrinterEntry::name(line).toUtf8() == name;
            if (!configured)
                unlisted.append(name);
        }
        return unlisted;
    };
    input.spoolDir = QFile::encodeName(spoolDir());
    input.jobs = &m_jobs;
    input.claims = &m_claims;
    input.log = [this](const QByteArray& line) { m_log.append(line); };
    ::recoverSpooledJobs(input);
    emit jobsChanged();
}

bool ServerCore::applyGeneralSettings(const GeneralSettings& general, QString* listenerError)
{
    // A port that cannot be moved to leaves every other setting unapplied and unsaved.
    if (general.port != m_settings.port && !moveListener(general.port, listenerError))
        return false;
    m_settings.spoolDir = general.spoolDir;
    m_settings.timeoutMinutes = general.timeoutMinutes;
    m_settings.maxConnections = general.maxConnections;
    m_settings.allowedHosts = general.allowedHosts;
    // A failed save still returns true; the spool folder is scanned again because it may have
    // changed.
    saveSettings();
    recoverSpooledJobs();
    return true;
}

// A port that cannot listen must not leave the server deaf: the old one listens again.
bool ServerCore::moveListener(const QString& port, QString* error)
{
    const QString oldPort = m_settings.port;
    const bool wasListening = isListening();
    m_settings.port = port;
    QString failure;
    if (openListener(&failure))
        return true;
    m_settings.port = oldPort;
    // openListener stops listening first, so a failed attempt leaves nothing listening until the
    // old port is opened again.
    if (wasListening && openListener(nullptr))
        failure += QStringLiteral("; still listening on port %1").arg(listeningPort());
    else
        failure += QStringLiteral("; port %1 kept in the settings").arg(oldPort);
    if (error)
        *error = failure;
    return false;
}

bool ServerCore::setLogSwitches(const LogSwitches& switches)
{
    // The switches take effect even when saving them fails; only the return value tells.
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
    // The driver is woken only for a job that was accepted.
    m_driverTimer.switchOn();
    return true;
}

bool ServerCore::openListener(QString* error)
{
    m_listener.stopListening();
    bool ok = false;
    // Example: " 515 " gives 515, while "70000" or "abc" is reported as invalid without trying to
    // listen.
    const uint port = m_settings.port.trimmed().toUInt(&ok);
    QString reason;
    QString text;
    if (!ok || port > 65535) {
        reason = QStringLiteral("Invalid port: %1").arg(m_settings.port);
        text = reason;
    } else if (m_listener.listen(quint16(port), &reason)) {
        // A freshly opened listener accepts only while the sessions are below the limit.
        m_listener.setAccepting(m_listener.sessionCount() < m_settings.maxConnections);
    } else {
        text = QStringLiteral("Cannot listen on port %1: %2").arg(port).arg(reason);
    }
    // The reason is kept even when the port was invalid; success leaves text empty, and that is
    // the return value.
    m_listenerReason = reason;
    emit listenerChanged();
    if (error)
        *error = text;
    return text.isEmpty();
}

void ServerCore::closeListener()
{
    m_listener.stopListening();
    emit listenerChanged();
}

void ServerCore::setPrinters(const QStringList& printers)
{
    QStringList before;
    {
        // The lock covers the printer lines only, since the worker reads them through
        // printersSnapshot from its own thread.
        std::lock_guard lock(m_printersLock);
        before = m_settings.printers;
        m_settings.printers = printers;
    }
    endWaitsOfChangedPrinters(before, printers);
    emit printersChanged();
}

// A changed printer line is the operator's answer to its failures: it may print at once.
void ServerCore::endWaitsOfChangedPrinters(const QStringList& before, const QStringList& after)
{
    // A line counts as changed when it is missing from the other list; an edited line adds its
    // printer name from both sides, and the set keeps one entry per name.
    QSet<QString> changed;
    for (const QString& line : before) {
        if (!after.contains(line))
            changed.insert(PrinterEntry::name(line));
    }
    for (const QString& line : after) {
        if (!before.contains(line))
            changed.insert(PrinterEntry::name(line));
    }
    for (const QString& name : changed)
        m_jobs.endWait(name.toUtf8(), true);
    if (!changed.isEmpty() && !m_jobs.isEmpty())
        wakeDriver();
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
    // Order matters: the long-print report and the worker start come before the idle test, which
    // would otherwise put the driver to sleep with a print due.
    reportLongPrint();
    startWorkerIfDue();
    if (isIdle()) {
        freeClosedSessions();
        stopWhileIdle("Timer1: Nothing to do, timer disabled");
        return;
    }
    sweepSessions();
    emit sessionCountChanged(sessionCount());
    // The limit has room but nothing listens, for example after an earlier failure to open, so
    // each tick tries again.
    if (sessionCount() < m_settings.maxConnections && !m_listener.isListening()) {
        QString error;
        if (!openListener(&error)) {
            // The operator was told when the listener first failed; a retry that fails
            // alike only goes to the log.
            if (error != m_loggedRetryFailure)
                m_log.append(error.toUtf8());
            m_loggedRetryFailure = error;
            // Returning leaves the timer running, so the next tick retries.
            return;
        }
        m_loggedRetryFailure.clear();
        m_throttled = false;
        m_log.append("Listening again.");
    }
    updateAccepting();
    // Checked again because the sweep may have closed the last session.
    if (isIdle())
        stopWhileIdle("Timer1: nothing to do, disabeling timer");
}

bool ServerCore::isIdle() const
{
    // Only open sessions count; closed ones have already left the listener's list.
    return !printDueNow() && m_listener.sessions().empty();
}

// The driver sleeps until the next print is due; the log line says which check found it idle.
void ServerCore::stopWhileIdle(const QByteArray& logLine)
{
    m_driverTimer.setPeriod(DriverTimer::SlowPeriod);
    m_driverTimer.switchOff();
    scheduleWake();
    m_log.append(LogCategory::Connecting, logLine);
    releaseFreedMemory();
}

std::optional<qint64> ServerCore::nextPrintDueMs() const
{
    return m_jobs.nextDueMs();
}

bool ServerCore::printDueNow() const
{
    const std::optional<qint64> due = nextPrintDueMs();
    // A job due at exactly the current time counts as due.
    return due && *due <= m_clock->nowMs();
}

void ServerCore::startWorkerIfDue()
{
    // At most one worker runs at a time.
    if (m_runningWorkers != 0 || !printDueNow())
        return;
    // Cleared before the worker starts, so workerFinished sees only what this pass changed.
    m_jobsChanged = false;
    ++m_runningWorkers;
    m_driverTimer.setPeriod(DriverTimer::SlowPeriod);
    m_log.append(LogCategory::Printing,
                 "Timer1: forked job, " + QByteArray::number(m_runningWorkers) + " jobs running");
    startWorker();
}

void ServerCore::scheduleWake()
{
    const std::optional<qint64> due = nextPrintDueMs();
    if (!due) {
        m_driverTimer.cancelWake();
        return;
    }
    // A past due time wakes at once; a wait longer than JobList::LongestWaitMs is cut to it, and
    // the driver then checks again.
    m_driverTimer.wakeIn(qBound<qint64>(0, *due - m_clock->nowMs(), JobList::LongestWaitMs));
}

void ServerCore::wakeDriver()
{
    m_driverTimer.cancelWake();
    m_driverTimer.switchOn();
    startWorkerIfDue();
}

void ServerCore::reportLongPrint()
{
    const std::optional<JobEntry> entry = m_jobs.printingEntry();
    if (!entry)
        return;
    if (entry->id != m_longPrintId) {
        m_longPrintId = entry->id;
        m_longPrintReports = 0;
    }
    // Example: with the same job printing for 2.5 × StillPrintingMs, reports is 2; one line was
    // logged when it reached 1 and one more now, and a new job starts the count again.
    const qint64 reports = (m_clock->nowMs() - entry->printingSinceMs) / StillPrintingMs;
    if (reports <= m_longPrintReports)
        return;
    m_longPrintReports = reports;
    m_log.append("Still printing: " + entry->key);
}

bool ServerCore::cancelPrinting()
{
    if (!m_worker)
        return false;
    // A run number of 0 means there was no command to cancel.
    const quint64 run = m_worker->cancelCommand();
    if (run == 0)
        return false;
    DespoolWorker* worker = m_worker;
    // The worker is the timer's context, so the kill is dropped if the worker is deleted first; it
    // targets only the run cancelled here.
    QTimer::singleShot(KillGraceMs, worker, [worker, run] { worker->killCommand(run); });
    return true;
}

bool ServerCore::retryNow(const QSet<quint64>& ids)
{
    if (!m_jobs.retry(ids))
        return false;
    emit jobsChanged();
    wakeDriver();
    return true;
}

// A burst of clients leaves the allocator holding memory that nothing uses any more; once
// the server is idle it goes back to the system, so a server that runs for months stays small.
void ServerCore::releaseFreedMemory()
{
    ::malloc_trim(0);
}

// Closed sessions have left already; what remains are open ones, and those idle too long
// are closed here. Closing one takes it out of the sessions, so the walk starts again.
void ServerCore::sweepSessions()
{
    // Example: 5 minutes gives 300000 ms since the session's last activity.
    const qint64 timeoutMs = qint64(m_settings.timeoutMinutes) * 60 * 1000;
    for (;;) {
        LpdConnection* idle = nullptr;
        int position = 0;
        for (const auto& session : m_listener.sessions()) {
            // Counted from 1, only for the log line.
            ++position;
            if (m_clock->nowMs() > session->lastActivity() + timeoutMs) {
                idle = session.get();
                break;
            }
        }
        if (!idle)
            return freeClosedSessions();
        m_log.append(idle->peerText() + " Timeout - closed.");
        m_log.append(LogCategory::Connecting,
                     "Timer1: Session " + QByteArray::number(position) + " to be disposed");
        idle->timeOut();
        // A session that did not leave on closing goes all the same.
        if (std::unique_ptr<LpdConnection> stuck = m_listener.take(idle))
            retire(std::move(stuck));
    }
}

void ServerCore::startWorker()
{
    DespoolWorker::Environment environment;
    environment.jobs = &m_jobs;
    // The worker runs on another thread, so it reads printer lines through the locked snapshot.
    environment.printerEntries = [this] { return printersSnapshot(); };
    environment.systemPrinterNames = [] { return SystemPrinters::names(); };
    environment.spoolDir = QFile::encodeName(spoolDir());
    environment.jobsChanged = &m_jobsChanged;
    // Worker log lines go through handOverLine so that only this thread appends to the log.
    environment.log = [this](const QByteArray& line) { handOverLine(line); };
    environment.jobStateChanged = [this] {
        // The call is queued by name, so announceJobs runs on this thread whichever thread asks.
        QMetaObject::invokeMethod(this, "announceJobs", Qt::QueuedConnection);
    };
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
    // Each line gets a ticket; the worker returns only once the main thread has appended every
    // line up to this one, so its lines keep their order.
    const quint64 ticket = ++m_linesHandedOver;
    lock.unlock();
    // The call carries no data: the line waits under the lock.
    QMetaObject::invokeMethod(this, "drainWorkerLines", Qt::QueuedConnection);
    lock.lock();
    // This blocks the worker while the main thread is busy; waitForWorker processes events, so a
    // shutdown wait still drains these lines.
    m_handOverDone.wait(lock, [this, ticket] { return m_linesAppended >= ticket; });
}

void ServerCore::drainWorkerLines()
{
    std::unique_lock lock(m_handOverLock);
    // One posted call may drain several lines; later calls then find the queue empty and only
    // notify.
    while (!m_handOverLines.empty()) {
        const QByteArray line = std::move(m_handOverLines.front());
        m_handOverLines.pop_front();
        // Listeners of the log may do anything, so the worker's lock is not held.
        lock.unlock();
        m_log.append(line);
        lock.lock();
        ++m_linesAppended;
    }
    // Wakes every waiting handOverLine; each checks its own ticket.
    m_handOverDone.notify_all();
}

void ServerCore::workerFinished()
{
    // finished() comes after the worker's thread was joined.
    --m_runningWorkers;
    m_log.append(LogCategory::Printing,
                 "Job terminated, " + QByteArray::number(m_runningWorkers) + " jobs still running");
    // The flag is shared with the worker through its environment and reset after it is announced.
    if (m_jobsChanged) {
        emit jobsChanged();
        m_jobsChanged = false;
    }
}

void ServerCore::announceJobs()
{
    emit jobsChanged();
}

bool ServerCore::waitForWorker(QDeadlineTimer deadline)
{
    // The worker's log lines and its end arrive as posted calls, which wake this loop; a
    // timer wakes it at the deadline.
    while (m_runningWorkers > 0 && !deadline.hasExpired()) {
        // Without a timer, a forever deadline relies on the worker's posted calls to end each
        // processEvents wait.
        QTimer deadlineWake;
        deadlineWake.setSingleShot(true);
        if (!deadline.isForever())
            deadlineWake.start(
                std::chrono::milliseconds(qMax<qint64>(1, deadline.remainingTime())));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return m_runningWorkers == 0;
}

void ServerCore::dequeue(const QSet<quint64>& ids)
{
    const QByteArray spool = QFile::encodeName(spoolDir());
    // As in removeJobs, entries leave the list before their files are deleted.
    for (const SpoolJob& job : m_jobs.removeIds(ids))
        SpoolPaths::removeJobFiles(spool, job);
    emit jobsChanged();
}

QByteArrayList ServerCore::queueNames() const
{
    // System printers come first, then the name tokens of configured lines with their state
    // prefixes kept, which acceptedQueue interprets; lines without a name token are skipped.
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

// A bounded number of clients per wake-up, so a crowd arriving together leaves the sessions
// already open their turns; the rest wait in the listen queue for the next wake-up.
void ServerCore::acceptConnection()
{
    constexpr int PerWakeUp = 16;
    for (int taken = 0; taken < PerWakeUp && m_listener.isAccepting(); ++taken) {
        const int descriptor = m_listener.acceptNext();
        // A negative descriptor means nothing more is waiting.
        if (descriptor < 0)
            return;
        acceptOne(descriptor);
    }
}

void ServerCore::acceptOne(int descriptor)
{
    m_log.append(LogCategory::Connecting, "Session available, starting");

    ConnectionContext context;
    // The session gets the queue names as they are now; later printer changes do not reach it.
    context.printerNames = queueNames();
    context.spoolDir = QFile::encodeName(spoolDir());
    context.log = &m_log;
    context.jobs = &m_jobs;
    context.claims = &m_claims;
    context.clock = m_clock;
    // The session is counted before the host check, so a refused client counts toward the limit
    // until it closes.
    LpdConnection* connection = m_listener.add(std::make_unique<LpdConnection>(context));
    const int number = sessionCount();
    // Lines of a category that is off are not even composed: this runs for every client.
    const bool connecting = m_log.isOn(LogCategory::Connecting);
    if (connecting)
        m_log.append("Session available, object allocated, number is " +
                     QByteArray::number(number) + ".");
    emit sessionCountChanged(number);

    // Reaching the limit stops accepting; updateAccepting resumes it once a session closes.
    if (number >= m_settings.maxConnections) {
        m_log.append("Connection limit reached - throttled");
        m_throttled = true;
        m_listener.setAccepting(false);
    }
    // An accept never puts the next tick off: a client that connects more often than once a
    // period would keep the driver from ever ticking.
    m_driverTimer.switchOn();
    m_log.append(LogCategory::Connecting, "Session available, timer started");
    connect(connection, &LpdConnection::closed, this, &ServerCore::connectionClosed);

    // The peer address is read from the raw descriptor before the connection takes it over.
    const QHostAddress peer = peerAddressOf(descriptor);
    connection->attachSocket(descriptor);
    m_log.append(LogCategory::Connecting, "Session available, getting peer name");
    const QByteArray address = addressText(peer);
    if (connecting)
        m_log.append("Session available, got peer " + address);

    // A refused client is never added to the connection lines, so closing it removes none.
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
    // Host names are looked up for IPv4 peers only.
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

// The session leaves at once, so the connection limit counts open sessions only; its object
// is freed by the next driver tick, well after the event that closed it.
void ServerCore::connectionClosed(LpdConnection* connection)
{
    // take returns nothing when the session has already left, for example when the sweep took it.
    if (std::unique_ptr<LpdConnection> closed = m_listener.take(connection))
        retire(std::move(closed));
    // The object is still alive here because retire only parks it until the next free.
    const QByteArray peerText = connection->peerText();
    for (qsizetype i = 0; i < m_connectionLines.size(); ++i) {
        // Only the first matching line goes, so two sessions from the same peer keep one line each
        // until each closes.
        if (m_connectionLines.at(i).compare(peerText, Qt::CaseInsensitive) == 0) {
            m_connectionLines.removeAt(i);
            emit connectionsChanged();
            break;
        }
    }
    m_log.append("Remote " + peerText + " (was) closed.");
    emit jobsChanged();
    emit sessionCountChanged(sessionCount());
    // A shorter period brings the next tick forward; it never puts it off.
    if (m_runningWorkers == 0)
        m_driverTimer.setPeriod(DriverTimer::FastPeriod);
    m_driverTimer.switchOn();
    m_log.append(LogCategory::Connecting, "Session closed, timer started ");
    updateAccepting();
}

void ServerCore::retire(std::unique_ptr<LpdConnection> connection)
{
    m_closedSessions.push_back(std::move(connection));
}

void ServerCore::freeClosedSessions()
{
    m_closedSessions.clear();
}

void ServerCore::updateAccepting()
{
    // Nothing is listening, so there is nothing to allow or refuse.
    if (!m_listener.isListening())
        return;
    const bool below = sessionCount() < m_settings.maxConnections;
    m_listener.setAccepting(below);
    // "Listening again." is logged only when accepting resumes after a throttle.
    if (below && m_throttled) {
        m_throttled = false;
        m_log.append("Listening again.");
    }
}
