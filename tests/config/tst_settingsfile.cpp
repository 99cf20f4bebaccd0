/*
 * Tests SettingsFile: reading the CR LF text format into ServerSettings, composing and saving it,
 * and reading printer entry lines. The reading rows trace the parser's rules. A heading opens a
 * section and scalar sections take their last value, while list sections add up. Lines outside
 * sections, or after a blank-led line, are dropped, and Ctrl-Z ends the input. The writing rows
 * show that scalar sections at their default are left out. roundTrip ties load and save together.
 */
#include "TestSupport.h"
#include "config/PrinterEntry.h"
#include "config/SettingsFile.h"

#include <QTemporaryDir>
#include <QtTest>

class SettingsFileTest : public QObject
{
    Q_OBJECT

private slots:
    void missingFileGivesDefaultsAndSixLines();
    void reading_data();
    void reading();
    void writtenLayout_data();
    void writtenLayout();
    void roundTrip();
    void failedSaveLeavesOldFile();
    void printerEntryReaders_data();
    void printerEntryReaders();
};

// load resets every field, including the preset timeout and limit, when the file is missing.
// Saving the defaults gives SPOOLDIR, its empty value, a blank line, PRINTERS, a blank line and
// HOSTS, which makes six lines.
void SettingsFileTest::missingFileGivesDefaultsAndSixLines()
{
    QTemporaryDir dir;
    ServerSettings settings;
    settings.timeoutMinutes = 7;
    settings.maxConnections = 99;
    SettingsFile::load(dir.path(), settings);
    QCOMPARE(settings, ServerSettings{});

    QVERIFY(SettingsFile::save(dir.path(), settings, nullptr));
    QCOMPARE(TestSupport::readFile(SettingsFile::path(dir.path())),
             QByteArray("SPOOLDIR\r\n\r\n\r\nPRINTERS\r\n\r\nHOSTS\r\n"));
}

void SettingsFileTest::reading_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("spoolDir");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("maxConn");
    QTest::addColumn<int>("logging");
    QTest::addColumn<QStringList>("printers");
    QTest::addColumn<QStringList>("hosts");

    // Defaults seen across the rows: port "515", timeout 1, limit 10 and logging 0.
    const QStringList none;
    QTest::addRow("example") << QByteArray("SPOOLDIR\r\nc:\\lpdspool\r\n\r\nPORT\r\n9100\r\n\r\n"
                                           "LOGGING\r\n5\r\n\r\nPRINTERS\r\n-lp |local port "
                                           "LPT1:\r\noffice |Office Laser\r\n\r\nHOSTS\r\n"
                                           "192.168.1.\r\n10.0.0.7\r\n")
                             << "c:\\lpdspool"
                             << "9100" << 1 << 10 << 5
                             << QStringList{"-lp |local port LPT1:", "office |Office Laser"}
                             << QStringList{"192.168.1.", "10.0.0.7"};
    // Logging 0 and 7 are kept, 8 gives 0, and "abc" gives 1. These are the values read through
    // toBits.
    QTest::addRow("logging 0") << QByteArray("LOGGING\r\n0\r\n") << ""
                               << "515" << 1 << 10 << 0 << none << none;
    QTest::addRow("logging 7") << QByteArray("LOGGING\r\n7\r\n") << ""
                               << "515" << 1 << 10 << 7 << none << none;
    QTest::addRow("logging 8") << QByteArray("LOGGING\r\n8\r\n") << ""
                               << "515" << 1 << 10 << 0 << none << none;
    QTest::addRow("logging abc") << QByteArray("LOGGING\r\nabc\r\n") << ""
                                 << "515" << 1 << 10 << 1 << none << none;
    // A non-number for TIMEOUT or MAXCONN leaves that field at its default of 1 or 10.
    QTest::addRow("timeout abc") << QByteArray("TIMEOUT\r\nabc\r\nMAXCONN\r\nx1\r\n") << ""
                                 << "515" << 1 << 10 << 0 << none << none;
    QTest::addRow("timeout 0, maxconn 500")
        << QByteArray("TIMEOUT\r\n0\r\nMAXCONN\r\n500\r\n") << ""
        << "515" << 0 << 500 << 0 << none << none;
    // Headings match only in exact upper case with nothing after, so "port" and "PORT " are
    // printer values.
    QTest::addRow("lower-case and trailing blank are values")
        << QByteArray("PRINTERS\r\nport\r\nPORT \r\n") << ""
        << "515" << 1 << 10 << 0 << QStringList{"port", "PORT "} << none;
    QTest::addRow("blank-led line ends the section")
        << QByteArray("HOSTS\r\n10.0.0.1\r\n 10.0.0.2\r\n10.0.0.3\r\nPRINTERS\r\nlp x\r\n") << ""
        << "515" << 1 << 10 << 0 << QStringList{"lp x"} << QStringList{"10.0.0.1"};
    // PORT inside the host list is taken as a heading, so 9100 becomes the port rather than a
    // host.
    QTest::addRow("header word among hosts opens its section")
        << QByteArray("HOSTS\r\n10.0.0.1\r\nPORT\r\n9100\r\n") << ""
        << "9100" << 1 << 10 << 0 << none << QStringList{"10.0.0.1"};
    // SPOOLDIR appears twice and /b wins, while the two PRINTERS sections are joined in file
    // order.
    QTest::addRow("last value wins, lists add up")
        << QByteArray("SPOOLDIR\r\n/a\r\nPRINTERS\r\nlp a\r\n\r\nSPOOLDIR\r\n/b\r\n"
                      "PRINTERS\r\nlp2 b\r\n")
        << "/b"
        << "515" << 1 << 10 << 0 << QStringList{"lp a", "lp2 b"} << none;
    QTest::addRow("last line without line end")
        << QByteArray("HOSTS\r\n127.0.0.1") << ""
        << "515" << 1 << 10 << 0 << none << QStringList{"127.0.0.1"};
    // Byte 0x1A stops reading, so the host after it is never seen.
    QTest::addRow("Ctrl-Z ends the file")
        << QByteArray("HOSTS\r\n127.0.0.1\r\n\x1a"
                      "10.0.0.1\r\n")
        << ""
        << "515" << 1 << 10 << 0 << none << QStringList{"127.0.0.1"};
    QTest::addRow("lines outside sections ignored")
        << QByteArray("junk\r\nPORT\r\n1\r\n\r\nmore junk\r\n") << ""
        << "1" << 1 << 10 << 0 << none << none;
    // A lone CR ends "PORT" and a lone LF ends "2", so each of them counts as a full line end.
    QTest::addRow("CR alone and LF alone end lines")
        << QByteArray("PORT\r2\nHOSTS\n1.2.3.4\r\n") << ""
        << "2" << 1 << 10 << 0 << none << QStringList{"1.2.3.4"};
}

void SettingsFileTest::reading()
{
    QFETCH(QByteArray, text);
    QTemporaryDir dir;
    TestSupport::writeFile(SettingsFile::path(dir.path()), text);
    ServerSettings settings;
    SettingsFile::load(dir.path(), settings);

    QTEST(settings.spoolDir, "spoolDir");
    QTEST(settings.port, "port");
    QTEST(settings.timeoutMinutes, "timeout");
    QTEST(settings.maxConnections, "maxConn");
    // Logging is compared through toBits so the rows can give it as a plain int.
    QTEST(settings.logging.toBits(), "logging");
    QTEST(settings.printers, "printers");
    QTEST(settings.allowedHosts, "hosts");
}

void SettingsFileTest::writtenLayout_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("maxConn");
    QTest::addColumn<int>("logging");
    QTest::addColumn<QByteArray>("expected");

    // Port, timeout, limit and logging are left out at their defaults. SPOOLDIR, PRINTERS and
    // HOSTS are always written.
    QTest::addRow("defaults leave sections out")
        << "515" << 1 << 10 << 0
        << QByteArray("SPOOLDIR\r\n/s\r\n\r\nPRINTERS\r\nlp a\r\n\r\nHOSTS\r\n127.0.0.1\r\n");
    // The port is compared with the default as text, so "0515" is written even though it is the
    // same number as 515.
    QTest::addRow("port compared as text")
        << "0515" << 1 << 10 << 0
        << QByteArray("SPOOLDIR\r\n/s\r\n\r\nPORT\r\n0515\r\n\r\nPRINTERS\r\nlp a\r\n\r\n"
                      "HOSTS\r\n127.0.0.1\r\n");
    QTest::addRow("every section")
        << "9100" << 3 << 20 << 5
        << QByteArray("SPOOLDIR\r\n/s\r\n\r\nPORT\r\n9100\r\n\r\nTIMEOUT\r\n3\r\n\r\n"
                      "MAXCONN\r\n20\r\n\r\nLOGGING\r\n5\r\n\r\nPRINTERS\r\nlp a\r\n\r\n"
                      "HOSTS\r\n127.0.0.1\r\n");
}

void SettingsFileTest::writtenLayout()
{
    QFETCH(QString, port);
    QFETCH(int, timeout);
    QFETCH(int, maxConn);
    QFETCH(int, logging);
    ServerSettings settings;
    settings.spoolDir = "/s";
    settings.port = port;
    settings.timeoutMinutes = timeout;
    settings.maxConnections = maxConn;
    settings.logging = LogSwitches::fromBits(logging);
    settings.printers = {"lp a"};
    settings.allowedHosts = {"127.0.0.1"};
    QTEST(SettingsFile::compose(settings), "expected");
}

// Blanks, tabs, percent signs, a + prefix and a trailing blank in a printer line all survive save
// and load unchanged.
void SettingsFileTest::roundTrip()
{
    QTemporaryDir dir;
    ServerSettings settings;
    settings.spoolDir = "/var/spool/pellmar dir";
    settings.port = "9100";
    settings.timeoutMinutes = 5;
    settings.maxConnections = 3;
    settings.logging = LogSwitches::fromBits(6);
    settings.printers = {"+lp |local port /dev/lp0", "office\t/usr/bin/lpr -P office %p/%d", "x "};
    settings.allowedHosts = {"192.168.1.", "10.0.0.7"};
    QVERIFY(SettingsFile::save(dir.path(), settings, nullptr));

    ServerSettings read;
    SettingsFile::load(dir.path(), read);
    QCOMPARE(read, settings);
}

void SettingsFileTest::failedSaveLeavesOldFile()
{
    // The file is written beside itself and renamed over: when the rename cannot happen (here
    // a folder stands where the file would go), nothing of the new text lands anywhere.
    QTemporaryDir dir;
    const QString file = SettingsFile::path(dir.path());
    // Creating a folder inside the settings path makes that path a non-empty folder, which the
    // rename cannot replace.
    QVERIFY(QDir().mkpath(file + "/occupied"));
    QString error;
    QVERIFY(!SettingsFile::save(dir.path(), ServerSettings{}, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(QFileInfo(file).isDir());
    // No temporary file is left behind in the folder after the failure.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{});
}

void SettingsFileTest::printerEntryReaders_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("printing");
    QTest::addColumn<bool>("spooling");

    // The first character can be a prefix: + turns off both printing and spooling, - turns off
    // printing, and | turns off spooling. The body starts after the name and the whitespace that
    // follows it.
    QTest::addRow("both disabled raw") << "+lp |local port LPT1:"
                                       << "lp"
                                       << "|local port LPT1:" << false << false;
    QTest::addRow("printing disabled") << "-lp cmd"
                                       << "lp"
                                       << "cmd" << false << true;
    QTest::addRow("spooling disabled") << "|lp cmd"
                                       << "lp"
                                       << "cmd" << true << false;
    // Any run of tabs and blanks after the name is skipped; blanks inside the body stay.
    QTest::addRow("no prefix, tabs") << "lp\t \tcmd a b"
                                     << "lp"
                                     << "cmd a b" << true << true;
    // A name with nothing after it, or only a blank, has an empty body and both switches on.
    QTest::addRow("empty command") << "lp "
                                   << "lp"
                                   << "" << true << true;
    QTest::addRow("name only") << "lp"
                               << "lp"
                               << "" << true << true;
}

void SettingsFileTest::printerEntryReaders()
{
    QFETCH(QString, line);
    QTEST(PrinterEntry::name(line), "name");
    QTEST(PrinterEntry::body(line), "body");
    QTEST(PrinterEntry::printingEnabled(line), "printing");
    QTEST(PrinterEntry::spoolingEnabled(line), "spooling");
}

QTEST_GUILESS_MAIN(SettingsFileTest)
#include "tst_settingsfile.moc"
