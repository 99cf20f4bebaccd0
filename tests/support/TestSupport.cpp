/*
 * Small file and environment helpers for the suites: writeFile creates missing parent folders,
 * writeSettingsFile goes through SettingsFile so the text has the server's own layout, and
 * listenOnSomePort draws random ports until the caller's listen succeeds.
 */
#include "TestSupport.h"

#include "config/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace TestSupport {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Parent folders are made first; a failed open writes nothing and reports nothing.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

void writeSettingsFile(const QString& folder, const ServerSettings& settings)
{
    writeFile(SettingsFile::path(folder), SettingsFile::compose(settings));
}

QString fixturesDir()
{
    // PELLMAR_TEST_DATA must be defined at build time as the fixtures path.
    return QStringLiteral(PELLMAR_TEST_DATA);
}

quint16 listenOnSomePort(const std::function<bool(quint16 port)>& listenOn)
{
    constexpr int First = 20000;
    constexpr int Count = 12000;
    constexpr int Draws = 20;
    for (int draw = 0; draw < Draws; ++draw) {
        // bounded(Count) gives 0 to 11999, so ports run from 20000 to 31999.
        const auto port = quint16(First + QRandomGenerator::global()->bounded(Count));
        if (listenOn(port))
            return port;
    }
    // After 20 refusals in a row the caller gets 0.
    return 0;
}

QProcessEnvironment serverEnvironment(const QString& home, const QString& runtime)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PELLMAR_HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // Both display variables are removed so the server program starts without a display.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

} // namespace TestSupport
