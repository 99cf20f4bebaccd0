/*
 * Builds a spool job record and, on request, writes its control and data files the way clients
 * name them. Setters fill in fields and return the builder for chaining. job, controlText and
 * writeTo all derive names from dataFileNames, so the record and the files on disk agree.
 */
#include "JobBuilder.h"

#include "TestSupport.h"

#include <QFile>

JobBuilder::JobBuilder(const QByteArray& printer, int number) : m_printer(printer), m_number(number)
{
}

JobBuilder& JobBuilder::host(const QByteArray& host)
{
    m_host = host;
    return *this;
}

JobBuilder& JobBuilder::user(const QByteArray& user)
{
    m_user = user;
    return *this;
}

JobBuilder& JobBuilder::title(const QByteArray& title)
{
    m_title = title;
    return *this;
}

JobBuilder& JobBuilder::dataFileCount(int count)
{
    m_dataFileCount = count;
    return *this;
}

JobBuilder& JobBuilder::names(const QByteArray& controlFile, const QByteArrayList& dataFiles)
{
    m_controlFile = controlFile;
    m_dataFiles = dataFiles;
    return *this;
}

JobBuilder& JobBuilder::data(const QByteArray& bytes)
{
    m_data = bytes;
    return *this;
}

JobBuilder& JobBuilder::size(qint64 size)
{
    m_size = size;
    return *this;
}

QByteArrayList JobBuilder::dataFileNames() const
{
    // Names from names() win, and dataFileCount is then ignored.
    if (!m_controlFile.isEmpty())
        return m_dataFiles;
    // Number 7 with host "host" gives "007host", so two files are dfA007host and dfB007host.
    // rightJustified does not cut longer numbers, so 1234 stays "1234host".
    const QByteArray suffix = QByteArray::number(m_number).rightJustified(3, '0') + m_host;
    QByteArrayList names;
    for (int i = 0; i < m_dataFileCount; ++i)
        names.append("df" + QByteArray(1, char('A' + i)) + suffix);
    return names;
}

QByteArray JobBuilder::dataOf(const QByteArray& dataFile) const
{
    // With data() set, every data file holds the same bytes.
    return m_data.value_or("data of " + dataFile);
}

SpoolJob JobBuilder::job() const
{
    SpoolJob job;
    job.printer = m_printer;
    job.jobNumber = m_number;
    job.user = m_user;
    job.title = m_title;
    job.host = m_host;
    job.dataFiles = dataFileNames();
    // The last data file name, or empty when the count is 0.
    job.dataFile = job.dataFiles.isEmpty() ? QByteArray() : job.dataFiles.last();
    job.controlFile = m_controlFile.isEmpty()
                          ? "cfA" + QByteArray::number(m_number).rightJustified(3, '0') + m_host
                          : m_controlFile;
    job.size = m_size;
    // The default of -1 means the data files' total. Two default files named like dfA001host hold
    // "data of " plus the name, 18 bytes each, so the size is 36.
    if (m_size < 0) {
        job.size = 0;
        for (const QByteArray& name : job.dataFiles)
            job.size += dataOf(name).size();
    }
    return job;
}

QByteArray JobBuilder::controlText() const
{
    // For user root and host "host" with no title this is "Hhost\nProot\n", followed by one l line
    // per data file.
    QByteArray text = "H" + m_host + "\nP" + m_user + '\n';
    if (!m_title.isEmpty())
        text += "J" + m_title + '\n';
    for (const QByteArray& name : dataFileNames())
        text += "l" + name + '\n';
    return text;
}

SpoolJob JobBuilder::writeTo(const QString& spoolDir) const
{
    const SpoolJob record = job();
    const QString folder = spoolDir + '/' + QFile::decodeName(m_printer) + '/';
    TestSupport::writeFile(folder + QFile::decodeName(record.controlFile), controlText());
    for (const QByteArray& name : record.dataFiles)
        TestSupport::writeFile(folder + QFile::decodeName(name), dataOf(name));
    return record;
}
