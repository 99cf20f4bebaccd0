/*
 * Table-driven checks of NameRules: printer names, typed targets, stored host entries and the
 * device-word search. Each pair of slots is a QTest data function that fills rows of input and
 * expected answer, plus a test slot that compares one NameRules call against each row.
 */
#include "config/NameRules.h"

#include <QtTest>

class NameRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void printerNames_data();
    void printerNames();
    void typedTargets_data();
    void typedTargets();
    void hostEntries_data();
    void hostEntries();
    void deviceWords_data();
    void deviceWords();
};

void NameRulesTest::printerNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("legal");
    QTest::addRow("plain") << "lp" << true;
    QTest::addRow("dots and dashes") << "a-b.c9" << true;
    QTest::addRow("upper case and digits") << "LASER2" << true;
    // 31 characters is the longest legal printer name; the next row shows 32 is refused.
    QTest::addRow("31 characters") << QString(31, u'x') << true;
    QTest::addRow("32 characters") << QString(32, u'x') << false;
    QTest::addRow("empty") << "" << false;
    QTest::addRow("leading dash") << "-lp" << false;
    QTest::addRow("leading dot") << ".lp" << false;
    QTest::addRow("blank inside") << "my lp" << false;
    QTest::addRow("tab inside") << "my\tlp" << false;
    QTest::addRow("underscore") << "my_lp" << false;
    QTest::addRow("slash") << "a/b" << false;
    QTest::addRow("backslash") << "a\\b" << false;
    // The UTF-8 bytes make one non-ASCII letter, so a name of letters alone can still be illegal.
    QTest::addRow("non-ASCII letter") << QString::fromUtf8("dr\xc3\xbc"
                                                           "cker")
                                      << false;
    // No letters are forbidden on their own here, so the match must be a device word found inside
    // the name regardless of case, as the containsDeviceWord rows below show.
    QTest::addRow("device word inside") << "Compta" << false;
    QTest::addRow("lpt") << "lpt2" << false;
    QTest::addRow("con") << "control" << false;
    QTest::addRow("nul") << "NUL" << false;
    QTest::addRow("punctuation") << "lp!" << false;
}

void NameRulesTest::printerNames()
{
    QFETCH(QString, name);
    QFETCH(bool, legal);
    QCOMPARE(NameRules::isLegalPrinterName(name), legal);
}

void NameRulesTest::typedTargets_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("legal");
    // Typed targets allow backslashes, slashes, blanks and parentheses that printer names refuse,
    // but the underscore, pipe and device-word rows are still rejected.
    QTest::addRow("network path") << "\\\\srv\\laser9" << true;
    QTest::addRow("device file") << "local port /dev/ttyS1" << true;
    QTest::addRow("blank and parentheses") << "Laser (2nd floor)" << true;
    // 255 characters is the longest legal target; 256 is refused.
    QTest::addRow("255 characters") << QString(255, u'a') << true;
    QTest::addRow("256 characters") << QString(256, u'a') << false;
    QTest::addRow("device word and colon") << "LPT1:" << false;
    QTest::addRow("underscore") << "\\\\srv\\my_laser" << false;
    QTest::addRow("empty") << "" << false;
    QTest::addRow("leading dash") << "-x" << false;
    QTest::addRow("leading dot") << ".x" << false;
    QTest::addRow("pipe") << "a|b" << false;
    // Device words are matched regardless of case in targets too: "com" inside a network path is
    // refused.
    QTest::addRow("device word in lower case") << "\\\\srv\\com" << false;
}

void NameRulesTest::typedTargets()
{
    QFETCH(QString, target);
    QFETCH(bool, legal);
    QCOMPARE(NameRules::isLegalTypedTarget(target), legal);
}

void NameRulesTest::hostEntries_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("storable");
    QTest::addRow("address") << "10.0.0.7" << true;
    QTest::addRow("address prefix") << "192.168.1." << true;
    QTest::addRow("name") << "localhost" << true;
    // Hosts are only checked for being storable, so a blank inside is allowed; only a leading
    // blank is refused.
    QTest::addRow("blank inside") << "10.0.0.7 x" << true;
    // Header words are refused only when the whole entry equals one in upper case, so "port" and
    // "HOSTS2" pass.
    QTest::addRow("lower-case header word") << "port" << true;
    QTest::addRow("header word inside") << "HOSTS2" << true;
    QTest::addRow("empty") << "" << false;
    QTest::addRow("leading blank") << " 10.0.0.7" << false;
    // Carriage return, line feed and Ctrl-Z (code 26) are refused.
    QTest::addRow("carriage return") << "10.0.0.7\r" << false;
    QTest::addRow("line feed") << "10.0\n.0.7" << false;
    QTest::addRow("ctrl-z") << QString("10.0.0.7") + QChar(26) << false;
    // Each section heading of the settings file is refused as a host.
    QTest::addRow("header word SPOOLDIR") << "SPOOLDIR" << false;
    QTest::addRow("header word PORT") << "PORT" << false;
    QTest::addRow("header word TIMEOUT") << "TIMEOUT" << false;
    QTest::addRow("header word MAXCONN") << "MAXCONN" << false;
    QTest::addRow("header word LOGGING") << "LOGGING" << false;
    QTest::addRow("header word PRINTERS") << "PRINTERS" << false;
    QTest::addRow("header word HOSTS") << "HOSTS" << false;
}

void NameRulesTest::hostEntries()
{
    QFETCH(QString, host);
    QFETCH(bool, storable);
    QCOMPARE(NameRules::isStorableHost(host), storable);
}

void NameRulesTest::deviceWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("contains");
    // The search is for substrings regardless of case, as the rows below show: "null" holds "nul",
    // "icon" holds "con", "Common" holds "com".
    QTest::addRow("plain folder") << "/var/spool/lpd" << false;
    QTest::addRow("empty") << "" << false;
    QTest::addRow("lpt upper") << "LPT1" << true;
    QTest::addRow("nul lower") << "/tmp/null" << true;
    QTest::addRow("con inside") << "/home/icon" << true;
    QTest::addRow("com mixed case") << "/srv/Common" << true;
}

void NameRulesTest::deviceWords()
{
    QFETCH(QString, text);
    QFETCH(bool, contains);
    QCOMPARE(NameRules::containsDeviceWord(text), contains);
}

QTEST_GUILESS_MAIN(NameRulesTest)
#include "tst_namerules.moc"
