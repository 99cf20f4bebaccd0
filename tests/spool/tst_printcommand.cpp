/*
 * Tests the three steps PrintCommand uses to turn a printer line's command specification into a
 * program and its arguments. The first step splits off the command, the second breaks the rest
 * into words, and the third substitutes the %p, %d and %c placeholders. The table-driven cases fix
 * how quoting, blanks, raw '|' targets and stray percent signs are handled. The last test shows
 * that argumentVector substitutes inside words that are already split, so an inserted value is
 * never split or unquoted again.
 */
#include "spool/PrintCommand.h"

#include <QtTest>

using namespace PrintCommand;

class PrintCommandTest : public QObject
{
    Q_OBJECT

private slots:
    void splitSpecification_data();
    void splitSpecification();
    void words_data();
    void words();
    void replacePlaceholders_data();
    void replacePlaceholders();
    void placeholdersAreReplacedInsideEachWord();
};

void PrintCommandTest::splitSpecification_data()
{
    QTest::addColumn<QByteArray>("specification");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("arguments");

    // The command ends at the first space, and everything after it is kept verbatim, quotes
    // included, for the later word split.
    QTest::addRow("path and arguments")
        << QByteArray("/bin/pr -x %p/%d") << QByteArray("/bin/pr") << QByteArray("-x %p/%d");
    QTest::addRow("path alone") << QByteArray("/bin/pr") << QByteArray("/bin/pr") << QByteArray();
    QTest::addRow("empty") << QByteArray() << QByteArray() << QByteArray();
    // The run of spaces and TABs after the first space is dropped before the arguments begin.
    QTest::addRow("blanks before the arguments")
        << QByteArray("/bin/pr  \t -x") << QByteArray("/bin/pr") << QByteArray("-x");
    // A leading double quote lets the path hold spaces; its quotes are stripped from the command
    // but not from the arguments.
    QTest::addRow("quoted path with blanks")
        << QByteArray("\"/opt/my tools/pr\" -x \"%d\"") << QByteArray("/opt/my tools/pr")
        << QByteArray("-x \"%d\"");
    // Without a closing quote, the path runs to the first space, or to the end if there is none.
    QTest::addRow("quoted path, no closing quote, no blank")
        << QByteArray("\"/opt/pr") << QByteArray("/opt/pr") << QByteArray();
    QTest::addRow("quoted path, no closing quote, a blank")
        << QByteArray("\"/opt/pr -x %d") << QByteArray("/opt/pr") << QByteArray("-x %d");
    // A specification starting with '|' names a raw destination and is never split, whatever
    // spaces it holds.
    QTest::addRow("raw target stays whole")
        << QByteArray("|local port /dev/lp0") << QByteArray("|local port /dev/lp0") << QByteArray();
    QTest::addRow("raw queue") << QByteArray("|office laser") << QByteArray("|office laser")
                               << QByteArray();
    // Only a space ends the command here, whereas the word split below treats a TAB as a separator
    // too.
    QTest::addRow("a TAB is no separator here")
        << QByteArray("/bin/pr\t-x") << QByteArray("/bin/pr\t-x") << QByteArray();
}

void PrintCommandTest::splitSpecification()
{
    QFETCH(QByteArray, specification);
    const Split split = PrintCommand::splitSpecification(specification);
    QTEST(split.command, "command");
    QTEST(split.arguments, "arguments");
}

void PrintCommandTest::words_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("words");

    // Spaces and TABs both separate words, and runs of them or a trailing blank produce no empty
    // words.
    QTest::addRow("blanks separate") << QByteArray("-x  a\tb ") << QByteArrayList{"-x", "a", "b"};
    QTest::addRow("none") << QByteArray("   ") << QByteArrayList{};
    QTest::addRow("quotes group and go")
        << QByteArray("-t \"my title\" %d") << QByteArrayList{"-t", "my title", "%d"};
    // Quoted text joins the characters next to it into one word, and the quotes themselves are
    // dropped.
    QTest::addRow("quotes inside a word")
        << QByteArray("--title=\"a b\"c") << QByteArrayList{"--title=a bc"};
    QTest::addRow("empty quotes are an empty word")
        << QByteArray("a \"\" b") << QByteArrayList{"a", "", "b"};
    QTest::addRow("unclosed quote runs to the end")
        << QByteArray("a \"b c") << QByteArrayList{"a", "b c"};
    // No shell is involved: semicolons, substitutions and backticks pass through unchanged, and
    // single quotes neither group nor vanish.
    QTest::addRow("shell characters are plain")
        << QByteArray("a;b $(x) `y` 'z w'") << QByteArrayList{"a;b", "$(x)", "`y`", "'z", "w'"};
}

void PrintCommandTest::words()
{
    QFETCH(QByteArray, text);
    QTEST(PrintCommand::words(text), "words");
}

void PrintCommandTest::replacePlaceholders_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("dataFile");
    QTest::addColumn<QByteArray>("result");

    // %p takes the spool folder, %d the data file and %c the control file, here /spool/lp, dfA001h
    // and cfA001h.
    QTest::addRow("all three") << QByteArray("%p/%d %c") << QByteArray("dfA001h")
                               << QByteArray("/spool/lp/dfA001h cfA001h");
    QTest::addRow("every occurrence") << QByteArray("%d%d") << QByteArray("x") << QByteArray("xx");
    // Substitution is a single left-to-right pass, so placeholders inside an inserted value are
    // not expanded again.
    QTest::addRow("name holding placeholders stays literal")
        << QByteArray("%d") << QByteArray("%d%c%p") << QByteArray("%d%c%p");
    QTest::addRow("other percent signs stay")
        << QByteArray("100% %x %") << QByteArray("x") << QByteArray("100% %x %");
    // A '%' not followed by p, d or c stays as it is. In '%%d' the first '%' is kept and the
    // second pairs with 'd', so a data file x gives '%x'.
    QTest::addRow("double percent") << QByteArray("%%d") << QByteArray("x") << QByteArray("%x");
    QTest::addRow("capitals are not placeholders")
        << QByteArray("%D %C %P") << QByteArray("x") << QByteArray("%D %C %P");
}

void PrintCommandTest::replacePlaceholders()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, dataFile);
    // The control file and spool folder are fixed, and only the data file varies from row to row.
    const Placeholders values{dataFile, "cfA001h", "/spool/lp"};
    QTEST(PrintCommand::replacePlaceholders(text, values), "result");
}

void PrintCommandTest::placeholdersAreReplacedInsideEachWord()
{
    // These values hold spaces, quotes and a placeholder of their own. They must each stay literal
    // inside a single argument.
    const Placeholders values{"my \"file\" %c", "cfA001h", "/spool dir/lp"};
    QCOMPARE(argumentVector("-x %p/%d \"-t %c\"", values),
             (QByteArrayList{"-x", "/spool dir/lp/my \"file\" %c", "-t cfA001h"}));
}

QTEST_GUILESS_MAIN(PrintCommandTest)
#include "tst_printcommand.moc"
