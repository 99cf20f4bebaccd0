/*
 * Tests how SystemDesktop::openUrl reports a failed browser launch, with a fake xdg-open as the
 * only program on PATH. init points PATH at a temporary directory before each test, and cleanup
 * restores PATH and deletes the script. That way a case has an opener only if it writes one. Each
 * failure must come back through the callback exactly once.
 */
#include "ui/SystemDesktop.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

// The real desktop's way to the browser, with a stand-in xdg-open on the PATH that fails
// as xdg-open does on a desktop without a browser.
class SystemDesktopTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void openerFailureIsReported_data();
    void openerFailureIsReported();
    void missingOpenerIsReportedAtOnce();

private:
    QTemporaryDir m_bin;
    QByteArray m_path;
};

void SystemDesktopTest::init()
{
    m_path = qgetenv("PATH");
    // PATH holds only the temporary directory, so no real xdg-open can be found.
    qputenv("PATH", QFile::encodeName(m_bin.path()));
}

void SystemDesktopTest::cleanup()
{
    qputenv("PATH", m_path);
    QFile::remove(m_bin.filePath("xdg-open"));
}

void SystemDesktopTest::openerFailureIsReported_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");
    // Exit code 3 is expected to read as a missing browser, and any other code as its number.
    QTest::addRow("no browser") << 3 << "no browser was found";
    QTest::addRow("browser failed") << 4 << "xdg-open ended with code 4";
}

void SystemDesktopTest::openerFailureIsReported()
{
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    const QString seen = m_bin.filePath("seen");
    QFile script(m_bin.filePath("xdg-open"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script saves its first argument to a file, so the test can compare it with the URL it
    // sent.
    script.write("#!/bin/sh\necho \"$1\" > '" + QFile::encodeName(seen) + "'\nexit " +
                 QByteArray::number(exitCode) + "\n");
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    SystemDesktop desktop;
    QObject context;
    QStringList failures;
    // The space in the name and the fragment set below check that the script gets the URL encoded,
    // with its anchor kept.
    const QUrl url = QUrl::fromLocalFile(m_bin.filePath("help page.html"));
    QUrl withAnchor = url;
    withAnchor.setFragment("IDH_410");
    desktop.openUrl(&context, withAnchor,
                    [&failures](const QString& text) { failures.append(text); });
    // QTRY polls because the script's exit is reported later through the event loop.
    QTRY_COMPARE(failures.size(), 1);
    QVERIFY2(failures.first().contains(reason), qPrintable(failures.first()));
    QFile argument(seen);
    QVERIFY(argument.open(QIODevice::ReadOnly));
    QCOMPARE(QUrl::fromEncoded(argument.readAll().trimmed()), withAnchor);
}

void SystemDesktopTest::missingOpenerIsReportedAtOnce()
{
    SystemDesktop desktop;
    QObject context;
    QStringList failures;
    desktop.openUrl(&context, QUrl::fromLocalFile("/nowhere.html"),
                    [&failures](const QString& text) { failures.append(text); });
    // A plain comparison, because the failure must be reported before openUrl returns.
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures.first().contains("xdg-open"), qPrintable(failures.first()));
}

QTEST_MAIN(SystemDesktopTest)
#include "tst_systemdesktop.moc"
