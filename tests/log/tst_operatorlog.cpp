/*
 * Checks the operator log's category switches, its lineAppended signal, its bound on kept lines,
 * saving as CR LF lines, and escaping for a terminal. Each test builds its own log, and the save
 * tests use their own temporary folder, so no state carries over between tests.
 */
#include "TestSupport.h"
#include "log/OperatorLog.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class OperatorLogTest : public QObject
{
    Q_OBJECT

private slots:
    void categoriesFollowTheLogsSwitches();
    void saveWritesCrLfLinesAndReplaces();
    void saveEmptyLogWritesEmptyFile();
    void saveFailureReportsAndKeepsLines();
    void boundDropsOldestLines();
    void escapedForTerminal_data();
    void escapedForTerminal();
};

// Standard lines are kept from the start while Connecting lines are not; after setSwitches({true,
// false, false}) Connecting lines pass and Printing lines are still dropped. The uncategorised
// append keeps an empty line, and the spy counts one signal per kept line, 3 in all.
void OperatorLogTest::categoriesFollowTheLogsSwitches()
{
    OperatorLog log;
    QSignalSpy spy(&log, &OperatorLog::lineAppended);
    log.append(LogCategory::Standard, "standard");
    log.append(LogCategory::Connecting, "hidden");
    log.setSwitches({true, false, false});
    log.append(LogCategory::Connecting, "connecting");
    log.append(LogCategory::Printing, "hidden too");
    log.append(QByteArray());
    QCOMPARE(std::vector<QByteArray>(log.lines().begin(), log.lines().end()),
             (std::vector<QByteArray>{"standard", "connecting", ""}));
    QCOMPARE(spy.count(), 3);
    QVERIFY(log.isOn(LogCategory::Standard));
}

void OperatorLogTest::saveWritesCrLfLinesAndReplaces()
{
    LogSwitches switches;
    OperatorLog log(switches);
    log.append("first");
    log.append("Got file /s/lp/dfA001h with 10 B for lp.");
    QTemporaryDir dir;
    const QString file = dir.filePath("log.txt");
    // The old contents are longer than the new ones, so the exact comparison fails if any of the
    // old text is left behind.
    TestSupport::writeFile(file, "old text that is longer than the new one, to be replaced\r\n");
    QVERIFY(log.saveToFile(file, nullptr));
    QCOMPARE(TestSupport::readFile(file),
             QByteArray("first\r\nGot file /s/lp/dfA001h with 10 B for lp.\r\n"));
}

void OperatorLogTest::saveEmptyLogWritesEmptyFile()
{
    LogSwitches switches;
    OperatorLog log(switches);
    QTemporaryDir dir;
    QVERIFY(log.saveToFile(dir.filePath("empty.txt"), nullptr));
    QVERIFY(QFileInfo::exists(dir.filePath("empty.txt")));
    QCOMPARE(QFileInfo(dir.filePath("empty.txt")).size(), 0);
}

void OperatorLogTest::saveFailureReportsAndKeepsLines()
{
    LogSwitches switches;
    OperatorLog log(switches);
    log.append("kept");
    QString error;
    // Saving under a folder that does not exist must fail, fill in the error text and leave the
    // kept line in the log.
    QVERIFY(!log.saveToFile("/nonexistent-folder/x/log.txt", &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(log.lines().size(), size_t(1));
}

void OperatorLogTest::boundDropsOldestLines()
{
    LogSwitches switches;
    // With a bound of 3, appending 1 to 5 drops 1 and 2, the oldest lines, and keeps the order of
    // the rest.
    OperatorLog log(switches, 3);
    for (int i = 1; i <= 5; ++i)
        log.append(QByteArray::number(i));
    QCOMPARE(std::vector<QByteArray>(log.lines().begin(), log.lines().end()),
             (std::vector<QByteArray>{"3", "4", "5"}));
}

void OperatorLogTest::escapedForTerminal_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("shown");
    QTest::addRow("plain") << QByteArray("Remote 127.0.0.1 connected")
                           << QByteArray("Remote 127.0.0.1 connected");
    // Control bytes become \x plus two lowercase hex digits, so ESC shows as \x1b, and CR, LF and
    // NUL follow the same pattern; a backslash is doubled, and bytes of 0x80 and above are kept,
    // so UTF-8 text passes through unchanged.
    QTest::addRow("escape sequence") << QByteArray("Receive job for \x1b[2Jlp...")
                                     << QByteArray("Receive job for \\x1b[2Jlp...");
    QTest::addRow("line ends and NUL")
        << QByteArray("a\r\nb\0c", 6) << QByteArray("a\\x0d\\x0ab\\x00c");
    QTest::addRow("backslash doubled") << QByteArray("c:\\spool") << QByteArray("c:\\\\spool");
    QTest::addRow("UTF-8 kept") << QByteArray("B\xc3\xbcro") << QByteArray("B\xc3\xbcro");
}

void OperatorLogTest::escapedForTerminal()
{
    QFETCH(QByteArray, line);
    QTEST(OperatorLog::escaped(line), "shown");
}

QTEST_GUILESS_MAIN(OperatorLogTest)
#include "tst_operatorlog.moc"
