/*
 * Tests UnitCommandLine in both directions: compose turns an absolute program path and its
 * arguments into one command line, and split reads such a line back into words. Each test slot has
 * a matching _data slot, and QFETCH reads the rows by column name. Every composed line is also
 * split again, so each composing row doubles as a round-trip check. The refusal and unreadable
 * rows require a nullopt together with an error text.
 */
#include "UnitCommandLine.h"

#include <QTest>

class UnitCommandLineTest final : public QObject
{
    Q_OBJECT

private slots:
    void composedLines_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("line");

        // The program is always wrapped in double quotes, even when it holds no blank.
        QTest::addRow("plain") << "/usr/bin/lpd" << QStringList{} << "\"/usr/bin/lpd\"";
        QTest::addRow("blanks and both switches")
            << "/opt/Pellmar Spool/lpd" << QStringList{"hide", "protect"}
            << "\"/opt/Pellmar Spool/lpd\" hide protect";
        // A percent sign is doubled to %%, in the path as in arguments, so split reads it as a
        // literal percent and not as a specifier.
        QTest::addRow("percent in the path is no specifier")
            << "/opt/100%h/lpd" << QStringList{"hide"} << "\"/opt/100%%h/lpd\" hide";
        // The program path keeps a single dollar, while an argument's $HOME is written as $$HOME,
        // as the last row shows.
        QTest::addRow("dollar in the path stays, the path is never expanded")
            << "/opt/$HOME/lpd" << QStringList{} << "\"/opt/$HOME/lpd\"";
        // An argument that needs no quoting stays bare. One with a blank, a double quote or a
        // backslash, or one that is empty, is double-quoted, with inner quotes and backslashes
        // escaped by a backslash, so the empty argument still becomes a word.
        QTest::addRow("arguments escaped and quoted")
            << "/x/lpd" << QStringList{"a b", "$HOME", "100%", "say \"hi\"", "back\\slash", ""}
            << "\"/x/lpd\" \"a b\" $$HOME 100%% \"say \\\"hi\\\"\" \"back\\\\slash\" \"\"";
    }

    void composedLines()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, line);
        QString error;

        // compose must give the exact line. split must then give back the program followed by the
        // arguments unchanged, which proves the escaping and the reading agree.
        QCOMPARE(UnitCommandLine::compose(program, arguments, &error), line);

        const std::optional<QStringList> back = UnitCommandLine::split(line, &error);
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(*back, QStringList{program} + arguments);
    }

    void refusedPrograms_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");

        // Refused here: a program that is not absolute, one that ends in a slash, or one that
        // holds a quote, a backslash, a newline or a tab. An argument with a newline, or a bare ;,
        // is refused as well.
        QTest::addRow("relative") << "lpd" << QStringList{};
        QTest::addRow("folder") << "/x/lpd/" << QStringList{};
        QTest::addRow("double quote") << "/x\"y/lpd" << QStringList{};
        QTest::addRow("single quote") << "/x'y/lpd" << QStringList{};
        QTest::addRow("backslash") << "/x\\y/lpd" << QStringList{};
        QTest::addRow("newline") << "/x\ny/lpd" << QStringList{};
        QTest::addRow("tab") << "/x\ty/lpd" << QStringList{};
        QTest::addRow("newline argument") << "/x/lpd" << QStringList{"a\nb"};
        QTest::addRow("command separator") << "/x/lpd" << QStringList{";"};
    }

    void refusedPrograms()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QString error;

        QCOMPARE(UnitCommandLine::compose(program, arguments, &error), std::nullopt);
        // A refusal must say why, so a nullopt with an empty error fails the test.
        QVERIFY(!error.isEmpty());
    }

    void readLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("words");

        // Runs of blanks or tabs separate words and never yield empty words.
        QTest::addRow("bare words")
            << "/x/lpd hide  protect" << QStringList{"/x/lpd", "hide", "protect"};
        QTest::addRow("tabs between") << "/x/lpd\thide" << QStringList{"/x/lpd", "hide"};
        QTest::addRow("single quotes") << "'/a b/lpd' open" << QStringList{"/a b/lpd", "open"};
        // Quoting can start in the middle of a word; the quoted part joins the bare text around it
        // into one word.
        QTest::addRow("quote inside a word") << "/a\" b\"/lpd" << QStringList{"/a b/lpd"};
        QTest::addRow("escaped blank") << "/a\\sb/lpd" << QStringList{"/a b/lpd"};
        // Hex, octal and both unicode escape forms are decoded, including a code point above the
        // basic plane.
        QTest::addRow("hex, octal and unicode escapes")
            << "\"/\\x41\\102\\u00e9\\U0001F5A8/lpd\"" << QStringList{"/AB\u00e9\U0001F5A8/lpd"};
        QTest::addRow("utf-8 as it is")
            << "\"/Drucker/\u00fcber/lpd\"" << QStringList{"/Drucker/\u00fcber/lpd"};
        QTest::addRow("escaped quote in an argument")
            << "/x/lpd \"a\\\"b\" 'c\\'d'" << QStringList{"/x/lpd", "a\"b", "c'd"};
        // $$ reads as one dollar, and a$b passes through as it stands, while the variable rows
        // below are refused.
        QTest::addRow("dollar signs in an argument")
            << "/x/lpd $$HOME a$b" << QStringList{"/x/lpd", "$HOME", "a$b"};
    }

    void readLines()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, words);
        QString error;

        const std::optional<QStringList> read = UnitCommandLine::split(line, &error);

        QVERIFY2(read, qPrintable(error));
        QCOMPARE(*read, words);
    }

    void unreadableLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("reason");

        // Each reason is a fragment that must appear in the error text, so a change to split's
        // messages has to keep these fragments.
        QTest::addRow("empty") << "   "
                               << "names no program";
        QTest::addRow("open quote") << "\"/x/lpd hide"
                                    << "quote that is not closed";
        QTest::addRow("unknown escape") << "/x/\\qlpd"
                                        << "escape";
        QTest::addRow("trailing backslash") << "/x/lpd \\"
                                            << "escape";
        QTest::addRow("short hex escape") << "/x/\\x4"
                                          << "escape";
        // An escape that decodes to a zero byte is refused like a malformed one.
        QTest::addRow("zero byte") << "/x/\\x00lpd"
                                   << "escape";
        // Any % that is not doubled is refused, whether it sits in the program, in an argument or
        // at the end of the line.
        QTest::addRow("specifier") << "%h/lpd"
                                   << "specifier %h";
        QTest::addRow("specifier in an argument") << "/x/lpd %i"
                                                  << "specifier %i";
        QTest::addRow("lone percent") << "/x/lpd 100%"
                                      << "specifier %";
        QTest::addRow("variable word") << "/x/lpd $SWITCHES"
                                       << "variable";
        QTest::addRow("braced variable") << "/x/lpd a${B}c"
                                         << "variable";
        QTest::addRow("two commands") << "/x/lpd ; /bin/true"
                                      << "more than one command";
        // The first word must pass compose's program rules: it must be an absolute path with no
        // quote or backslash, so a leading - is refused too.
        QTest::addRow("relative program") << "lpd hide"
                                          << "no absolute file path";
        QTest::addRow("prefixed program") << "-/x/lpd"
                                          << "no absolute file path";
        QTest::addRow("program with a quote") << "'/x\"y/lpd'"
                                              << "quote, a backslash";
    }

    void unreadableLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, reason);
        QString error;

        QCOMPARE(UnitCommandLine::split(line, &error), std::nullopt);
        // The reason is matched as a substring, and the full error is printed when it does not
        // match.
        QVERIFY2(error.contains(reason), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(UnitCommandLineTest)
#include "tst_unitcommandline.moc"
