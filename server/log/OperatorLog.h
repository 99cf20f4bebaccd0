#pragma once

#include "log/LogCategory.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>

// The server's running record of what it does, shown in the window's log pane.
// Owned by the server core; main thread only (the despool worker hands its lines over).
// Lines are bytes, exactly as composed: client text in them stays as the client sent it.
// The log keeps its own switches; the core stores a copy in the settings when they change.
class OperatorLog final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OperatorLog)

public:
    // A server runs for months: the oldest lines are dropped beyond this many.
    static constexpr qsizetype DefaultMaxLines = 100000;

    explicit OperatorLog(LogSwitches switches = {}, qsizetype maxLines = DefaultMaxLines,
                         QObject* parent = nullptr);

    bool isOn(LogCategory category) const;
    // Appends unconditionally (a Standard line).
    void append(const QByteArray& line);
    // Appends only while the category's switch is on.
    void append(LogCategory category, const QByteArray& line);

    const std::deque<QByteArray>& lines() const { return m_lines; }
    qsizetype maxLines() const { return m_maxLines; }

    LogSwitches switches() const { return m_switches; }
    void setSwitches(const LogSwitches& switches) { m_switches = switches; }

    // Every line, CR LF after each, no header; replaces the file. On failure the
    // system's text goes to error.
    bool saveToFile(const QString& path, QString* error) const;

    // Mirrors every line to standard error so a server without a window shows its log.
    void setEchoToStderr(bool echo) { m_echo = echo; }

    // Control characters escaped, so no client text can drive a terminal.
    static QByteArray escaped(const QByteArray& line);

signals:
    void lineAppended(const QByteArray& line);

private:
    LogSwitches m_switches;
    qsizetype m_maxLines;
    std::deque<QByteArray> m_lines;
    bool m_echo = false;
};
