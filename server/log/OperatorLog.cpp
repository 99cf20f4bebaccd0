/*
 * Keeps a bounded in-memory deque of log lines: append pushes at the back, drops the oldest once
 * over the limit, optionally echoes an escaped copy to standard error, and emits the line. The
 * category overload filters by the switches, and saveToFile writes all lines through QSaveFile, so
 * the old file stays until commit succeeds.
 */
#include "log/OperatorLog.h"

#include <QSaveFile>

#include <cstdio>

OperatorLog::OperatorLog(LogSwitches switches, qsizetype maxLines, QObject* parent)
    : QObject(parent), m_switches(switches), m_maxLines(qMax<qsizetype>(1, maxLines))
{
}

bool OperatorLog::isOn(LogCategory category) const
{
    switch (category) {
    case LogCategory::Standard:
        return true;
    case LogCategory::Connecting:
        return m_switches.connecting;
    case LogCategory::ReceivedData:
        return m_switches.receivedData;
    case LogCategory::Printing:
        return m_switches.printing;
    }
    return false;
}

void OperatorLog::append(const QByteArray& line)
{
    m_lines.push_back(line);
    // The deque grows by one per call, so one pop keeps its size at most m_maxLines.
    if (qsizetype(m_lines.size()) > m_maxLines)
        m_lines.pop_front();
    if (m_echo) {
        const QByteArray shown = escaped(line) + '\n';
        std::fwrite(shown.constData(), 1, size_t(shown.size()), stderr);
    }
    emit lineAppended(line);
}

void OperatorLog::append(LogCategory category, const QByteArray& line)
{
    if (isOn(category))
        append(line);
}

bool OperatorLog::saveToFile(const QString& path, QString* error) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    for (const QByteArray& line : m_lines) {
        file.write(line);
        file.write("\r\n", 2);
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

QByteArray OperatorLog::escaped(const QByteArray& line)
{
    QByteArray out;
    out.reserve(line.size());
    for (char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        // Example: byte 0x1b becomes \x1b (high nibble 1, low nibble b); a backslash is doubled so
        // it cannot be read as the start of an escape. Bytes from 0x80 up pass unchanged.
        if (byte < 0x20 || byte == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}
