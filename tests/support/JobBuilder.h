#pragma once

#include "spool/SpoolJob.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <optional>

// A spool job as tests stage it: the record the job list keeps and, where a test wants them on
// disk, its files in the printer's folder. The files are named as clients name them:
// cfA<number in three digits><host>, and dfA..., dfB... for its data files.
class JobBuilder
{
public:
    JobBuilder(const QByteArray& printer, int number);

    // The host part of the file names and the control file's H line; "host" unless set.
    JobBuilder& host(const QByteArray& host);
    JobBuilder& user(const QByteArray& user);
    JobBuilder& title(const QByteArray& title);
    // How many data files the job has (dfA, dfB, ...); one unless set.
    JobBuilder& dataFileCount(int count);
    // Names of the test's own in place of the client's pattern, for names the rules refuse.
    JobBuilder& names(const QByteArray& controlFile, const QByteArrayList& dataFiles);
    // What every data file holds on disk; "data of <its name>" unless set.
    JobBuilder& data(const QByteArray& bytes);
    // The size the record tells; the data files' total unless set.
    JobBuilder& size(qint64 size);

    SpoolJob job() const;
    // The control file as a client sends it: H, P, J (with a title) and one l line per data
    // file.
    QByteArray controlText() const;
    // Writes the control file and the data files into spoolDir/printer; returns the record.
    SpoolJob writeTo(const QString& spoolDir) const;

private:
    QByteArrayList dataFileNames() const;
    QByteArray dataOf(const QByteArray& dataFile) const;

    QByteArray m_printer;
    int m_number;
    QByteArray m_host = "host";
    QByteArray m_user = "root";
    QByteArray m_title;
    int m_dataFileCount = 1;
    QByteArray m_controlFile;
    QByteArrayList m_dataFiles;
    std::optional<QByteArray> m_data;
    qint64 m_size = -1;
};
