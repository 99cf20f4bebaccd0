#include "TestSupport.h"
#include "spool/CupsLibrary.h"

#include <QtTest>

// The CUPS library is opened when first asked for, not at start, and a library that cannot
// be opened is a reason in words, not a crash.
class CupsLibraryTest : public QObject
{
    Q_OBJECT

private slots:
    void notInTheProcessUntilAsked();
    void systemLibraryGivesEveryFunction();
    void unloadableLibraryIsExplained_data();
    void unloadableLibraryIsExplained();

private:
    static bool mapped() { return TestSupport::readFile("/proc/self/maps").contains("libcups"); }
};

// Runs first: nothing in this program links the library.
void CupsLibraryTest::notInTheProcessUntilAsked()
{
    QVERIFY(!mapped());
    CupsLibrary::system();
    QVERIFY(mapped());
}

void CupsLibraryTest::systemLibraryGivesEveryFunction()
{
    const CupsLibrary& library = CupsLibrary::system();
    QVERIFY2(library.functions(), library.error().constData());
    QVERIFY(library.error().isEmpty());
}

void CupsLibraryTest::unloadableLibraryIsExplained_data()
{
    QTest::addColumn<QByteArray>("fileName");
    QTest::addColumn<QByteArray>("named");
    QTest::addRow("no such file") << QByteArray("libpellmar-missing.so.2")
                                  << QByteArray("libpellmar-missing.so.2");
    QTest::addRow("a library without the functions")
        << QByteArray("libc.so.6") << QByteArray("cupsGetDests2");
}

void CupsLibraryTest::unloadableLibraryIsExplained()
{
    QFETCH(QByteArray, fileName);
    QFETCH(QByteArray, named);
    const CupsLibrary library(fileName.constData());
    QVERIFY(!library.functions());
    QVERIFY2(library.error().contains(named), library.error().constData());
}

QTEST_GUILESS_MAIN(CupsLibraryTest)

#include "tst_cupslibrary.moc"
