#pragma once

#include <QByteArray>
#include <QString>

// Small helpers shared by the test suites.
namespace TestSupport {

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);
QString fixturesDir();

} // namespace TestSupport
