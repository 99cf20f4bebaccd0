/*
 * Checks readControlFile, which reads a control file from the lp folder of a spool into a SpoolJob
 * with its title, user, print data files, job number, size and whether the file could be read.
 * init gives each test a fresh temporary spool, writeJobFile puts a file into it, and each test
 * reads that file back. The table rows cover field order, line ends, refused operands and job
 * numbers taken from the name, and further rows use control files cut from recorded client
 * connections.
 */
#include "TestSupport.h"
#include "spool/ControlFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The control file a recording carries, cut out of the client's bytes by its unit table.
QByteArray recordedControlFile(const QString& recording, const QByteArray& name)
{
    // Finds the unit row whose field 3 starts with "control <name> ", reads the size= value from
    // that field, and returns that many client bytes starting at the row's offset. It returns an
    // empty array if no row matches, which the test then rejects.
    const QString folder = TestSupport::fixturesDir() + "/lpd-clients/" + recording;
    const QByteArray units = TestSupport::readFile(folder + "/conn-001.units.tsv");
    const QByteArray client = TestSupport::readFile(folder + "/conn-001.client.bin");
    for (const QByteArray& row : units.split('\n')) {
        const QByteArrayList fields = row.split('\t');
        if (fields.size() < 4 || !fields.at(3).startsWith("control " + name + ' '))
            continue;
        // Adding 5 skips the key itself; the value runs up to the next blank, so "control cfA1h
        // size=42 x" gives 42.
        const QByteArray sizeField = fields.at(3).mid(fields.at(3).indexOf("size=") + 5);
        const qsizetype size = sizeField.left(sizeField.indexOf(' ')).toLongLong();
        return client.mid(fields.at(0).toLongLong(), size);
    }
    return {};
}

} // namespace

class ControlFileTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void fields_data();
    void fields();
    void jobNumber_data();
    void jobNumber();
    void recordedClients_data();
    void recordedClients();
    void sizeIsTheSumOfTheDataFiles();
    void directoryPartOfTheNameIsDropped();
    void unreadableControlFileGivesTheRecordSoFar();
    void overlongLineIsDropped();

private:
    // readControlFile takes the spool folder as bytes, so the path is encoded the way the file
    // system expects.
    QByteArray spool() const { return QFile::encodeName(m_dir->path()); }
    void writeJobFile(const QByteArray& name, const QByteArray& bytes);

    // init replaces this folder for every test and table row, so each reading starts from an empty
    // lp folder.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void ControlFileTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(m_dir->filePath("lp")));
}

void ControlFileTest::writeJobFile(const QByteArray& name, const QByteArray& bytes)
{
    TestSupport::writeFile(m_dir->filePath("lp/" + QFile::decodeName(name)), bytes);
}

// The rows show these rules: an N line sets the title whatever its position and the last one wins;
// with no N, the first J is used; the user is root unless a P line is given. dataFile is the last
// print line, and dataFiles holds each accepted print operand once, in the order first seen.
void ControlFileTest::fields_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("dataFile");
    QTest::addColumn<QByteArrayList>("dataFiles");

    const QByteArrayList none;
    QTest::addRow("J then N") << QByteArray("Jreport\nNa.txt\n") << QByteArray("a.txt")
                              << QByteArray("root") << QByteArray() << none;
    QTest::addRow("N then J") << QByteArray("Na.txt\nJreport\n") << QByteArray("a.txt")
                              << QByteArray("root") << QByteArray() << none;
    QTest::addRow("two J, no N") << QByteArray("Jfirst\nJsecond\n") << QByteArray("first")
                                 << QByteArray("root") << QByteArray() << none;
    QTest::addRow("last N wins") << QByteArray("Nfirst\nJx\nNsecond\n") << QByteArray("second")
                                 << QByteArray("root") << QByteArray() << none;
    QTest::addRow("P gives the user")
        << QByteArray("Hhost\nPjim\n") << QByteArray() << QByteArray("jim") << QByteArray() << none;
    QTest::addRow("last print line wins")
        << QByteArray("ldfA001host\nfdfA002host\n") << QByteArray() << QByteArray("root")
        << QByteArray("dfA002host") << QByteArrayList{"dfA001host", "dfA002host"};
    // Only f, g, l, n, o, p, v and z count as print lines; t, c and U lines add nothing, so d9 to
    // d11 are absent.
    QTest::addRow("every print letter")
        << QByteArray("fd1\ngd2\nld3\nnd4\nod5\npd6\nvd7\nzd8\ntd9\ncd10\nUd11\n") << QByteArray()
        << QByteArray("root") << QByteArray("d8")
        << QByteArrayList{"d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8"};
    // Repeated lines, as a client writes them for copies, collapse to one entry each.
    QTest::addRow("copies repeat lines")
        << QByteArray("fdfA1h\nfdfA1h\nfdfB1h\nfdfA1h\n") << QByteArray() << QByteArray("root")
        << QByteArray("dfA1h") << QByteArrayList{"dfA1h", "dfB1h"};
    // Operands that could leave the spool folder are dropped without stopping the reading, so the
    // valid line before them still counts.
    QTest::addRow("climbing operand ignored")
        << QByteArray("fdfA001h\nf../../etc/passwd\nl..\nl.\n") << QByteArray()
        << QByteArray("root") << QByteArray("dfA001h") << QByteArrayList{"dfA001h"};
    QTest::addRow("absolute operand ignored")
        << QByteArray("fdfA001h\nf/etc/passwd\n") << QByteArray() << QByteArray("root")
        << QByteArray("dfA001h") << QByteArrayList{"dfA001h"};
    // The literal is split after \x01 so that the b which follows is not read as a further hex
    // digit; the empty operand on the last line is refused as well.
    QTest::addRow("forbidden characters ignored")
        << QByteArray("fok\nfa\\b\nfa\"b\nfa?b\nfa*b\nfa\x01"
                      "b\nf\n")
        << QByteArray() << QByteArray("root") << QByteArray("ok") << QByteArrayList{"ok"};
    QTest::addRow("colon is a name character")
        << QByteArray("ldfA223::1\nUdfA223::1\n") << QByteArray() << QByteArray("root")
        << QByteArray("dfA223::1") << QByteArrayList{"dfA223::1"};
    // CR, CR LF and LF all end lines, and the blank line in the mixed row adds nothing.
    QTest::addRow("CR ends lines") << QByteArray("Pjim\rNt\rfd1\r") << QByteArray("t")
                                   << QByteArray("jim") << QByteArray("d1") << QByteArrayList{"d1"};
    QTest::addRow("CR LF ends lines")
        << QByteArray("Pjim\r\nNt\r\nfd1\r\n") << QByteArray("t") << QByteArray("jim")
        << QByteArray("d1") << QByteArrayList{"d1"};
    QTest::addRow("mixed ends, no final end")
        << QByteArray("Pjim\n\r\nNt\rfd1") << QByteArray("t") << QByteArray("jim")
        << QByteArray("d1") << QByteArrayList{"d1"};
    // The explicit length keeps the bytes after the NUL in the array; reading stops at the NUL, so
    // Pbob and fd1 are never seen.
    QTest::addRow("NUL ends the text") << QByteArray("Pjim\nNt\0Pbob\nfd1\n", 18) << QByteArray("t")
                                       << QByteArray("jim") << QByteArray() << none;
    QTest::addRow("blanks stay in operands")
        << QByteArray("N my report.txt \nfdf a\n") << QByteArray(" my report.txt ")
        << QByteArray("root") << QByteArray("df a") << QByteArrayList{"df a"};
}

// Every row must read as a readable file, and the control file name and printer must come back
// exactly as they were passed in.
void ControlFileTest::fields()
{
    QFETCH(QByteArray, content);
    writeJobFile("cfA001host", content);
    bool readable = false;
    const SpoolJob job = readControlFile(spool(), "lp", "cfA001host", &readable);
    QVERIFY(readable);
    QTEST(job.title, "title");
    QTEST(job.user, "user");
    QTEST(job.dataFile, "dataFile");
    QTEST(job.dataFiles, "dataFiles");
    QCOMPARE(job.controlFile, QByteArray("cfA001host"));
    QCOMPARE(job.printer, QByteArray("lp"));
}

// The number is read from the three characters that follow the cfX prefix, stopping at the first
// non-digit: cfA123456h gives 123, cfA 12host gives 12, cfA-5xhost gives -5, and no digits give 0.
void ControlFileTest::jobNumber_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("number");
    QTest::addRow("three digits") << QByteArray("cfA042host") << 42;
    QTest::addRow("digits then letters") << QByteArray("cfA7xyhost") << 7;
    QTest::addRow("no digits") << QByteArray("cfAabchost") << 0;
    QTest::addRow("leading blank") << QByteArray("cfA 12host") << 12;
    QTest::addRow("sign") << QByteArray("cfA-5xhost") << -5;
    QTest::addRow("other letter") << QByteArray("cfB079vm") << 79;
    QTest::addRow("only six digits count") << QByteArray("cfA123456h") << 123;
    QTest::addRow("short name") << QByteArray("cfA9") << 9;
}

void ControlFileTest::jobNumber()
{
    QFETCH(QByteArray, name);
    // The contents do not matter here; only the name decides the job number.
    writeJobFile(name, "Proot\n");
    QTEST(int(readControlFile(spool(), "lp", name).jobNumber), "number");
}

void ControlFileTest::recordedClients_data()
{
    QTest::addColumn<QString>("recording");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<QByteArrayList>("dataFiles");
    QTest::addColumn<int>("number");

    QTest::addRow("LPRng, two files")
        << "lprng-lpr/two-files" << QByteArray("cfA858localhost") << QByteArray("root")
        << QByteArray("second.txt") << QByteArrayList{"dfA858localhost", "dfB858localhost"} << 858;
    QTest::addRow("CUPS, two copies")
        << "cups-lpd-backend/copies-2" << QByteArray("cfA841vm") << QByteArray("alice")
        << QByteArray("two copies") << QByteArrayList{"dfA841vm"} << 841;
    QTest::addRow("CUPS, IPv6 origin")
        << "cups-lpd-backend/orig-host-ipv6" << QByteArray("cfA223::1") << QByteArray("alice")
        << QByteArray("ipv6 origin") << QByteArrayList{"dfA223::1"} << 223;
    QTest::addRow("rlpr, second job")
        << "rlpr/two-files" << QByteArray("cfB079vm") << QByteArray("root")
        << QByteArray("second.txt") << QByteArrayList{"dfB079vm"} << 79;
    QTest::addRow("LPRng, from a pipe")
        << "lprng-lpr/stdin-k" << QByteArray("cfA270localhost") << QByteArray("root")
        << QByteArray("(STDIN)") << QByteArrayList{"dfA270localhost"} << 270;
}

void ControlFileTest::recordedClients()
{
    QFETCH(QString, recording);
    QFETCH(QByteArray, name);
    // Uses the control file exactly as the recorded client sent it, so its line ends and field
    // order are the client's own.
    const QByteArray content = recordedControlFile(recording, name);
    QVERIFY(!content.isEmpty());
    writeJobFile(name, content);
    const SpoolJob job = readControlFile(spool(), "lp", name);
    QTEST(job.user, "user");
    QTEST(job.title, "title");
    QTEST(job.dataFiles, "dataFiles");
    // The job's dataFile must always be the last entry of its dataFiles list.
    QCOMPARE(job.dataFile, job.dataFiles.last());
    QTEST(int(job.jobNumber), "number");
}

// The control file names dfA twice and also names dfC, which is never written; the size is 3000
// plus 17, which is 3017, so a repeated name counts once and a missing file adds nothing.
void ControlFileTest::sizeIsTheSumOfTheDataFiles()
{
    writeJobFile("cfA001h", "fdfA001h\nfdfB001h\nfdfC001h\nfdfA001h\n");
    writeJobFile("dfA001h", QByteArray(3000, 'a'));
    writeJobFile("dfB001h", QByteArray(17, 'b'));
    const SpoolJob job = readControlFile(spool(), "lp", "cfA001h");
    QCOMPARE(job.size, qint64(3017));
}

// Only the base name is kept, and the file is still read from the printer's folder under that
// name.
void ControlFileTest::directoryPartOfTheNameIsDropped()
{
    writeJobFile("cfA001h", "Pjim\n");
    const SpoolJob job = readControlFile(spool(), "lp", "somewhere/cfA001h");
    QCOMPARE(job.controlFile, QByteArray("cfA001h"));
    QCOMPARE(job.user, QByteArray("jim"));
}

// When the file cannot be read, the result still has what the name gives, job number 17, along
// with the default user root and no data files; a file that does not exist at all also reads as
// unreadable.
void ControlFileTest::unreadableControlFileGivesTheRecordSoFar()
{
    // A folder where the control file should be: it opens but cannot be read.
    QVERIFY(QDir().mkpath(m_dir->filePath("lp/cfA017h")));
    bool readable = true;
    const SpoolJob job = readControlFile(spool(), "lp", "cfA017h", &readable);
    QVERIFY(!readable);
    QCOMPARE(job.controlFile, QByteArray("cfA017h"));
    QCOMPARE(job.jobNumber, 17);
    QCOMPARE(job.user, QByteArray("root"));
    QVERIFY(job.dataFiles.isEmpty());

    readable = true;
    const SpoolJob missing = readControlFile(spool(), "lp", "cfA018h", &readable);
    QVERIFY(!readable);
    QCOMPARE(missing.jobNumber, 18);
}

// A 200 KiB N line is dropped, leaving the title empty, but the lines before and after it are
// still parsed.
void ControlFileTest::overlongLineIsDropped()
{
    writeJobFile("cfA001h", "Pjim\nN" + QByteArray(200 * 1024, 'x') + "\nfdfA001h\n");
    bool readable = false;
    const SpoolJob job = readControlFile(spool(), "lp", "cfA001h", &readable);
    QVERIFY(readable);
    QCOMPARE(job.user, QByteArray("jim"));
    QCOMPARE(job.title, QByteArray());
    QCOMPARE(job.dataFiles, QByteArrayList{"dfA001h"});
}

QTEST_GUILESS_MAIN(ControlFileTest)
#include "tst_controlfile.moc"
