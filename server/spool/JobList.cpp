/*
 * Keeps the queue of received jobs under one mutex. Alongside it are counts of which control and
 * data files belong to queued jobs, a back-off per printer after failures, and the single entry
 * the despool worker has in print. A print starts with beginNextPrintable or beginPrinting, which
 * mark an index, then endPrinting records the outcome and returns where the next search starts.
 * Readers get copies with the print start and the printer's wait filled in, so stored entries need
 * no update as time passes.
 */
#include "spool/JobList.h"

#include "spool/SpoolPaths.h"

#include <QDateTime>

JobState JobEntry::state() const
{
    // Order matters: a held job in print reads as Printing. Waiting needs both a counted failure
    // and a nextTryMs, which withTimes fills only while the printer's wait still runs.
    if (printingSinceMs != 0)
        return JobState::Printing;
    if (held)
        return JobState::Held;
    if (attempts > 0 && nextTryMs != 0)
        return JobState::Waiting;
    return JobState::Queued;
}

qint64 JobList::backOffMs(int failures)
{
    // Doubles once per failure after the first. With FirstWaitMs F, one failure waits F, two wait
    // 2F and three wait 4F, up to LongestWaitMs. Doubling stops at the cap, so a large failure
    // count cannot overflow.
    qint64 wait = FirstWaitMs;
    for (int i = 1; i < failures && wait < LongestWaitMs; ++i)
        wait *= 2;
    return qMin(wait, LongestWaitMs);
}

void JobList::setClock(std::function<qint64()> now)
{
    std::lock_guard lock(m_lock);
    m_now = std::move(now);
}

qint64 JobList::nowMs() const
{
    // Without a clock set, this is wall time in milliseconds since the epoch.
    return m_now ? m_now() : QDateTime::currentMSecsSinceEpoch();
}

QByteArray JobList::jobKey(const SpoolJob& job)
{
    // Used in log lines; entries are told apart by id, since two jobs can share printer, user and
    // number.
    return job.printer + ' ' + job.user + ' ' + QByteArray::number(job.jobNumber);
}

void JobList::indexAdd(const SpoolJob& job)
{
    // The control file also gets an owner count, so it leaves m_controlFiles only when no job,
    // whether by control or data file, still counts that name.
    m_controlFiles.insert(SpoolPaths::fileKey(job.printer, job.controlFile));
    m_fileOwners[SpoolPaths::fileKey(job.printer, job.controlFile)]++;
    for (const QByteArray& data : job.dataFiles)
        m_fileOwners[SpoolPaths::fileKey(job.printer, data)]++;
}

void JobList::indexRemove(const SpoolJob& job)
{
    const auto release = [this](const QByteArray& id) {
        auto it = m_fileOwners.find(id);
        // A count that reaches zero erases its key, so contains means at least one job still owns
        // the file.
        if (it != m_fileOwners.end() && --it.value() <= 0)
            m_fileOwners.erase(it);
    };
    const QByteArray control = SpoolPaths::fileKey(job.printer, job.controlFile);
    release(control);
    if (!m_fileOwners.contains(control))
        m_controlFiles.remove(control);
    for (const QByteArray& data : job.dataFiles)
        release(SpoolPaths::fileKey(job.printer, data));
}

quint64 JobList::appendLocked(const SpoolJob& job)
{
    // Ids grow by one per entry, so later appends do not reuse a removed id.
    const quint64 id = m_nextId++;
    JobEntry entry;
    entry.id = id;
    entry.key = jobKey(job);
    entry.job = job;
    entry.receivedMs = nowMs();
    m_entries.push_back(std::move(entry));
    indexAdd(job);
    return id;
}

bool JobList::enqueue(const SpoolJob& job)
{
    std::lock_guard lock(m_lock);
    // A control file already queued is refused, so a job seen twice is listed once; append skips
    // this check.
    if (m_controlFiles.contains(SpoolPaths::fileKey(job.printer, job.controlFile)))
        return false;
    appendLocked(job);
    return true;
}

quint64 JobList::append(const SpoolJob& job)
{
    std::lock_guard lock(m_lock);
    return appendLocked(job);
}

qsizetype JobList::count() const
{
    std::lock_guard lock(m_lock);
    return qsizetype(m_entries.size());
}

bool JobList::isEmpty() const
{
    return count() == 0;
}

std::vector<JobEntry> JobList::entries() const
{
    std::lock_guard lock(m_lock);
    const qint64 now = nowMs();
    std::vector<JobEntry> result;
    result.reserve(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i)
        result.push_back(withTimes(m_entries[i], qsizetype(i), now));
    return result;
}

JobEntry JobList::withTimes(const JobEntry& entry, qsizetype position, qint64 now) const
{
    JobEntry copy = entry;
    // Only the entry at m_printingIndex gets the start time.
    if (position == m_printingIndex)
        copy.printingSinceMs = m_printingSinceMs;
    if (waits(entry.job.printer, now))
        copy.nextTryMs = m_waits.value(entry.job.printer).untilMs;
    return copy;
}

bool JobList::waits(const QByteArray& printer, qint64 now) const
{
    const auto it = m_waits.constFind(printer);
    return it != m_waits.constEnd() && it->untilMs > now;
}

std::vector<JobEntry> JobList::entriesOf(const QByteArray& printer) const
{
    std::lock_guard lock(m_lock);
    std::vector<JobEntry> result;
    for (const JobEntry& entry : m_entries) {
        if (entry.job.printer == printer)
            result.push_back(entry);
    }
    return result;
}

void JobList::forEach(const std::function<void(const SpoolJob& job)>& visit) const
{
    std::lock_guard lock(m_lock);
    for (const JobEntry& entry : m_entries)
        visit(entry.job);
}

bool JobList::hasControlFile(const QByteArray& printer, const QByteArray& controlFile) const
{
    std::lock_guard lock(m_lock);
    return m_controlFiles.contains(SpoolPaths::fileKey(printer, controlFile));
}

bool JobList::ownsFile(const QByteArray& printer, const QByteArray& fileName) const
{
    std::lock_guard lock(m_lock);
    return m_fileOwners.contains(SpoolPaths::fileKey(printer, fileName));
}

std::optional<JobEntry> JobList::beginPrinting(qsizetype position)
{
    std::lock_guard lock(m_lock);
    // An index outside the list marks nothing and leaves any earlier mark in place.
    if (position < 0 || position >= qsizetype(m_entries.size()))
        return std::nullopt;
    m_printingIndex = position;
    m_printingSinceMs = nowMs();
    return withTimes(m_entries[size_t(position)], position, m_printingSinceMs);
}

std::optional<JobEntry> JobList::beginNextPrintable(qsizetype position)
{
    std::lock_guard lock(m_lock);
    const qint64 now = nowMs();
    // A negative position starts from the front. Held jobs and jobs of a printer still waiting are
    // passed over, so one failing printer does not block the others.
    for (qsizetype at = qMax<qsizetype>(0, position); at < qsizetype(m_entries.size()); ++at) {
        const JobEntry& entry = m_entries[size_t(at)];
        if (entry.held || waits(entry.job.printer, now))
            continue;
        m_printingIndex = at;
        m_printingSinceMs = now;
        return withTimes(entry, at, now);
    }
    return std::nullopt;
}

qsizetype JobList::endPrinting(bool removeJob)
{
    // true maps to Printed (removed, printer wait cleared), false to Skipped (left as it was).
    return endPrinting(removeJob ? PrintOutcome::Printed : PrintOutcome::Skipped);
}

qsizetype JobList::endPrinting(PrintOutcome outcome, const QByteArray& reason)
{
    std::lock_guard lock(m_lock);
    const qsizetype position = m_printingIndex;
    m_printingIndex = -1;
    m_printingSinceMs = 0;
    // Nothing in print: nothing is recorded, and the next search starts at the front.
    if (position < 0)
        return 0;
    JobEntry& entry = m_entries[size_t(position)];
    switch (outcome) {
    case PrintOutcome::Printed:
        // A success ends the printer's back-off completely, including its failure count.
        m_waits.remove(entry.job.printer);
        eraseAt(position);
        // The next entry moves into this index, so the same position is where the next search
        // starts.
        return position;
    case PrintOutcome::Failed: {
        PrinterWait& wait = m_waits[entry.job.printer];
        ++wait.failures;
        // Failures count per printer, not per job: the third failure on a printer, from any of its
        // jobs, waits backOffMs(3).
        wait.untilMs = nowMs() + backOffMs(wait.failures);
        ++entry.attempts;
        entry.lastReason = reason;
        break;
    }
    case PrintOutcome::Held:
        entry.held = true;
        if (!reason.isEmpty())
            entry.lastReason = reason;
        break;
    case PrintOutcome::Skipped:
        break;
    }
    // The entry stays, so the next search starts after it.
    return position + 1;
}

std::optional<JobEntry> JobList::printingEntry() const
{
    std::lock_guard lock(m_lock);
    if (m_printingIndex < 0)
        return std::nullopt;
    return withTimes(m_entries[size_t(m_printingIndex)], m_printingIndex, nowMs());
}

std::optional<qint64> JobList::nextDueMs() const
{
    std::lock_guard lock(m_lock);
    const qint64 now = nowMs();
    std::optional<qint64> due;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const JobEntry& entry = m_entries[i];
        // A job in print means there is work now.
        if (qsizetype(i) == m_printingIndex)
            return now;
        if (entry.held)
            continue;
        // Any job neither held nor waiting is due now. Otherwise the result is the earliest end of
        // a wait, or no value when every job is held or the list is empty.
        if (!waits(entry.job.printer, now))
            return now;
        const qint64 until = m_waits.value(entry.job.printer).untilMs;
        due = due ? qMin(*due, until) : until;
    }
    return due;
}

void JobList::endWait(const QByteArray& printer, bool forget)
{
    std::lock_guard lock(m_lock);
    // Without forget, only the wait ends; the failure count stays, so the next failure backs off
    // longer.
    if (forget)
        m_waits.remove(printer);
    else if (m_waits.contains(printer))
        m_waits[printer].untilMs = 0;
}

bool JobList::retry(const QSet<quint64>& ids)
{
    std::lock_guard lock(m_lock);
    const qint64 now = nowMs();
    bool changed = false;
    for (JobEntry& entry : m_entries) {
        if (!ids.contains(entry.id))
            continue;
        // Reports a change only for a job that was held or whose printer waited. Clearing the wait
        // frees every job of that printer, not only the listed ones, and keeps its failure count.
        changed = changed || entry.held || waits(entry.job.printer, now);
        entry.held = false;
        if (m_waits.contains(entry.job.printer))
            m_waits[entry.job.printer].untilMs = 0;
    }
    return changed;
}

qsizetype JobList::printingIndex() const
{
    std::lock_guard lock(m_lock);
    return m_printingIndex;
}

std::optional<quint64> JobList::printingId() const
{
    std::lock_guard lock(m_lock);
    if (m_printingIndex < 0)
        return std::nullopt;
    return m_entries[size_t(m_printingIndex)].id;
}

void JobList::eraseAt(qsizetype position)
{
    indexRemove(m_entries[size_t(position)].job);
    m_entries.erase(m_entries.begin() + position);
    // The worker stays on its record when an earlier entry goes.
    if (m_printingIndex > position)
        --m_printingIndex;
}

std::vector<SpoolJob> JobList::removeIds(const QSet<quint64>& ids)
{
    std::lock_guard lock(m_lock);
    std::vector<SpoolJob> removed;
    for (qsizetype i = 0; i < qsizetype(m_entries.size());) {
        // The job in print is not removed by id; it stays until endPrinting.
        if (i != m_printingIndex && ids.contains(m_entries[size_t(i)].id)) {
            removed.push_back(m_entries[size_t(i)].job);
            // No increment after erasing: the next entry has moved into i.
            eraseAt(i);
        } else {
            ++i;
        }
    }
    return removed;
}

std::vector<SpoolJob>
JobList::removeWhere(const std::function<WalkStep(const SpoolJob& job, bool inPrint)>& decide)
{
    std::lock_guard lock(m_lock);
    std::vector<SpoolJob> removed;
    for (qsizetype i = 0; i < qsizetype(m_entries.size());) {
        const bool inPrint = i == m_printingIndex;
        const WalkStep step = decide(m_entries[size_t(i)].job, inPrint);
        // decide sees the job in print but cannot remove it; stop ends the walk once the current
        // entry is handled.
        if (step.remove && !inPrint) {
            removed.push_back(m_entries[size_t(i)].job);
            eraseAt(i);
        } else {
            ++i;
        }
        if (step.stop)
            break;
    }
    return removed;
}
