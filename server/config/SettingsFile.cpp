/*
 * Turns the settings file's bytes into ServerSettings and back. parse splits the text into lines
 * at CR, LF or CR LF, stopping at the first Ctrl-Z, then walks them with a current section: a
 * header word switches it, an empty line or one led by a blank ends it, and any other line is
 * applied to it. compose writes every header in a fixed order, but skips PORT, TIMEOUT and MAXCONN
 * at their defaults and LOGGING when no switch is on. load resets two fields and then parses; save
 * writes compose's text through QSaveFile.
 */
#include "config/SettingsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <optional>

namespace SettingsFile {

namespace {

enum class Section
{
    None,
    SpoolDir,
    Port,
    Timeout,
    MaxConn,
    Logging,
    Printers,
    Hosts
};

// The whole line must equal the word, case and all, so "PORT " or "port" is read as a value line.
Section headerOf(const QByteArray& line)
{
    static const struct
    {
        const char* word;
        Section section;
    } headers[] = {{"SPOOLDIR", Section::SpoolDir}, {"PORT", Section::Port},
                   {"TIMEOUT", Section::Timeout},   {"MAXCONN", Section::MaxConn},
                   {"LOGGING", Section::Logging},   {"PRINTERS", Section::Printers},
                   {"HOSTS", Section::Hosts}};
    for (const auto& header : headers) {
        if (line == header.word)
            return header.section;
    }
    return Section::None;
}

// A signed decimal integer filling the whole line and fitting 32 bits.
std::optional<int> parseInteger(const QByteArray& line)
{
    bool ok = false;
    const int value = line.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    // toInt already bounds the value to int; this pass rejects every character but digits and a
    // sign at index 0, so the whole line must be the number: "-5" gives -5, "5m" gives nothing.
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line.at(i);
        const bool sign = i == 0 && (c == '-' || c == '+');
        if (!sign && (c < '0' || c > '9'))
            return std::nullopt;
    }
    return value;
}

QList<QByteArray> splitLines(const QByteArray& text)
{
    // Everything from the first Ctrl-Z on is ignored, as is all of it when the text starts with
    // one.
    qsizetype end = text.indexOf('\x1a');
    if (end < 0)
        end = text.size();
    QList<QByteArray> lines;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < end) {
        const char c = text.at(i);
        if (c == '\r' || c == '\n') {
            lines.append(text.mid(start, i - start));
            ++i;
            // CR LF counts as one break, so "a\r\nb" gives two lines rather than an empty one
            // between them.
            if (c == '\r' && i < end && text.at(i) == '\n')
                ++i;
            start = i;
        } else {
            ++i;
        }
    }
    // A last line without a line end is kept; text ending in a break adds no empty line after it.
    if (start < end)
        lines.append(text.mid(start, end - start));
    return lines;
}

void apply(Section section, const QByteArray& line, ServerSettings& settings)
{
    const QString text = QString::fromUtf8(line);
    switch (section) {
    // Value lines before any header or after a closed section land here and are dropped.
    case Section::None:
        break;
    case Section::SpoolDir:
        settings.spoolDir = text;
        break;
    case Section::Port:
        settings.port = text;
        break;
    case Section::Timeout:
        // An unreadable number falls back to the same value load and the struct start from.
        settings.timeoutMinutes = parseInteger(line).value_or(1);
        break;
    case Section::MaxConn:
        settings.maxConnections = parseInteger(line).value_or(10);
        break;
    case Section::Logging:
        settings.logging = LogSwitches::fromBits(parseInteger(line).value_or(1));
        break;
    case Section::Printers:
        settings.printers.append(text);
        break;
    case Section::Hosts:
        settings.allowedHosts.append(text);
        break;
    }
}

} // namespace

QString folder()
{
    const QByteArray home = qgetenv("PELLMAR_HOME");
    if (!home.isEmpty())
        return QFile::decodeName(home);
    return QCoreApplication::applicationDirPath();
}

QString path(const QString& folder)
{
    return QDir(folder).filePath(QString::fromLatin1(FileName));
}

void parse(const QByteArray& text, ServerSettings& settings)
{
    Section section = Section::None;
    for (const QByteArray& line : splitLines(text)) {
        const Section header = headerOf(line);
        if (header != Section::None) {
            section = header;
        } else if (line.isEmpty() || line.front() == ' ') {
            section = Section::None;
        } else {
            // Single-value sections overwrite, so a repeated value keeps the last one; PRINTERS
            // and HOSTS append each line in order.
            apply(section, line, settings);
        }
    }
}

QByteArray compose(const ServerSettings& settings)
{
    QByteArray out;
    const auto line = [&out](const QByteArray& text) { out += text + "\r\n"; };
    line("SPOOLDIR");
    line(settings.spoolDir.toUtf8());
    // SPOOLDIR is always written, even when empty, so the parse gives back an empty spoolDir
    // rather than skipping it.
    line({});
    if (settings.port != QLatin1String("515")) {
        line("PORT");
        line(settings.port.toUtf8());
        line({});
    }
    if (settings.timeoutMinutes != 1) {
        line("TIMEOUT");
        line(QByteArray::number(settings.timeoutMinutes));
        line({});
    }
    if (settings.maxConnections != 10) {
        line("MAXCONN");
        line(QByteArray::number(settings.maxConnections));
        line({});
    }
    if (settings.logging.anyOn()) {
        line("LOGGING");
        line(QByteArray::number(settings.logging.toBits()));
        line({});
    }
    line("PRINTERS");
    for (const QString& printer : settings.printers)
        line(printer.toUtf8());
    line({});
    // HOSTS comes last with no closing empty line; a host that is empty, led by a blank or equal
    // to a header word would be read back differently.
    line("HOSTS");
    for (const QString& host : settings.allowedHosts)
        line(host.toUtf8());
    return out;
}

void load(const QString& folder, ServerSettings& settings)
{
    // Only these two are reset here; every other field keeps what the caller passed in.
    settings.timeoutMinutes = 1;
    settings.maxConnections = 10;
    QFile file(path(folder));
    if (!file.open(QIODevice::ReadOnly))
        return;
    parse(file.readAll(), settings);
}

bool save(const QString& folder, const ServerSettings& settings, QString* error)
{
    QSaveFile file(path(folder));
    const QByteArray text = compose(settings);
    // A short write counts as a failure too, and commit replaces the file only after everything
    // was written; error may be null.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace SettingsFile
