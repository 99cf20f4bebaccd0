#include "spool/JobList.h"


QByteArray JobList::jobKey(const SpoolJob& job)
{
    return job.printer + ' ' + job.user + ' ' + QByteArray::number(job.jobNumber);
}

QByteArray JobList::fileId(const QByteArray& printer, const QByteArray& fileName)
{
    // Printer names are matched ignoring letter case everywhere; file names are exact.
    // Made several times per received file: one allocation for the key.
    QByteArray id;
    id.reserve(printer.size() + 1 + fileName.size());
    id.append(printer.toLower()).append('/').append(fileName);
    return id;
}

void JobList::indexAdd(const SpoolJob& job)
{
    m_controlFiles.insert(fileId(job.printer, job.controlFile));
    m_fileOwners[fileId(job.printer, job.controlFile)]++;
    for (const QByteArray& data : job.dataFiles)
        m_fileOwners[fileId(job.printer, data)]++;
}

void JobList::indexRemove(const SpoolJob& job)
{
    const auto release = [this](const QByteArray& id) {
        auto it = m_fileOwners.find(id);
        if (it != m_fileOwners.end() && --it.value() <= 0)
            m_fileOwners.erase(it);
    };
    const QByteArray control = fileId(job.printer, job.controlFile);
    release(control);
    if (!m_fileOwners.contains(control))
        m_controlFiles.remove(control);
    for (const QByteArray& data : job.dataFiles)
        release(fileId(job.printer, data));
}

quint64 JobList::appendLocked(const SpoolJob& job)
{
    const quint64 id = m_nextId++;
    m_entries.push_back({id, jobKey(job), job});
    indexAdd(job);
    return id;
}

bool JobList::enqueue(const SpoolJob& job)
{
    std::lock_guard lock(m_lock);
    if (m_controlFiles.contains(fileId(job.printer, job.controlFile)))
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
    return {m_entries.begin(), m_entries.end()};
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
    return m_controlFiles.contains(fileId(printer, controlFile));
}

bool JobList::ownsFile(const QByteArray& printer, const QByteArray& fileName) const
{
    std::lock_guard lock(m_lock);
    return m_fileOwners.contains(fileId(printer, fileName));
}

std::optional<JobEntry> JobList::beginPrinting(qsizetype position)
{
    std::lock_guard lock(m_lock);
    if (position < 0 || position >= qsizetype(m_entries.size()))
        return std::nullopt;
    m_printingIndex = position;
    return m_entries[size_t(position)];
}

qsizetype JobList::endPrinting(bool removeJob)
{
    std::lock_guard lock(m_lock);
    const qsizetype position = m_printingIndex;
    m_printingIndex = -1;
    if (position < 0)
        return 0;
    if (!removeJob)
        return position + 1;
    eraseAt(position);
    return position;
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
        if (i != m_printingIndex && ids.contains(m_entries[size_t(i)].id)) {
            removed.push_back(m_entries[size_t(i)].job);
            eraseAt(i);
        } else {
            ++i;
        }
    }
    return removed;
}

std::vector<SpoolJob> JobList::removeWhere(
    const std::function<WalkStep(const SpoolJob& job, bool inPrint)>& decide)
{
    std::lock_guard lock(m_lock);
    std::vector<SpoolJob> removed;
    for (qsizetype i = 0; i < qsizetype(m_entries.size());) {
        const bool inPrint = i == m_printingIndex;
        const WalkStep step = decide(m_entries[size_t(i)].job, inPrint);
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
