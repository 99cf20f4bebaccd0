/*
 * Tests AutostartEntry, which writes, reads and removes a systemd user unit and its enabling link
 * under default.target.wants. writeUnit plants hand-written units to test the reader. The reader
 * must give back the program path and switches. It gives empty text when no enabled unit exists,
 * and std::nullopt with an error naming the file when it cannot read the unit back. When
 * systemd-analyze is installed, it confirms that systemd accepts what write produces.
 */
#include "AutostartEntry.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class AutostartEntryTest final : public QObject
{
    Q_OBJECT

private:
    // A fresh temporary config folder is made in init, so no test sees another test's unit or
    // link.
    std::unique_ptr<QTemporaryDir> m_config;

    QString unitFolder() const { return m_config->filePath(QStringLiteral("systemd/user")); }

    // Writes the text as the unit file and, when enabled, links it from the wants folder the way
    // write does. This lets the reader be tested on units that write did not make.
    void writeUnit(const QByteArray& text, bool enabled = true) const
    {
        const AutostartEntry entry(unitFolder());
        TestSupport::writeFile(entry.unitFilePath(), text);
        if (enabled) {
            QDir().mkpath(QFileInfo(entry.enablingLinkPath()).path());
            QVERIFY(QFile::link(entry.unitFilePath(), entry.enablingLinkPath()));
        }
    }

private slots:
    void init()
    {
        m_config = std::make_unique<QTemporaryDir>();
        QVERIFY(m_config->isValid());
    }

    // With XDG_CONFIG_HOME set, the default folder is systemd/user under it. Unset, it falls back
    // to .config under the home folder.
    void theUnitLivesInTheUserConfigFolder()
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
        QCOMPARE(AutostartEntry::defaultUnitFolder(), unitFolder());
        const AutostartEntry entry;
        QCOMPARE(entry.unitFilePath(), unitFolder() + QStringLiteral("/pellmar.service"));
        QCOMPARE(entry.enablingLinkPath(),
                 unitFolder() + QStringLiteral("/default.target.wants/pellmar.service"));

        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(AutostartEntry::defaultUnitFolder(),
                 QDir::homePath() + QStringLiteral("/.config/systemd/user"));
    }

    // The blank needs quoting, and % must be doubled because systemd reads % as a specifier. read
    // undoes both and joins the switches with single blanks.
    void aPathWithBlanksAndBothSwitchesSurvives()
    {
        const AutostartEntry entry(unitFolder());
        const QString path = QStringLiteral("/opt/Pellmar Spool/100% $HOME/lpd");
        QString error;

        QVERIFY2(entry.write(path, {QStringLiteral("hide"), QStringLiteral("protect")}, &error),
                 qPrintable(error));

        const QByteArray unit = TestSupport::readFile(entry.unitFilePath());
        QVERIFY2(unit.contains("\nExecStart=\"/opt/Pellmar Spool/100%% $HOME/lpd\" hide protect\n"),
                 unit.constData());
        QVERIFY(unit.contains("\n[Install]\nWantedBy=default.target\n"));
        const QFileInfo link(entry.enablingLinkPath());
        QVERIFY(link.isSymLink());
        QCOMPARE(link.symLinkTarget(), entry.unitFilePath());
        QCOMPARE(entry.read(&error), path + QStringLiteral(" hide protect"));
    }

    // A second write replaces the first: the program and switches are new and the link still
    // points at the unit.
    void writingAgainReplacesTheEntry()
    {
        const AutostartEntry entry(unitFolder());
        QString error;
        QVERIFY(entry.write(QStringLiteral("/a/lpd"), {QStringLiteral("protect")}, &error));

        QVERIFY2(entry.write(QStringLiteral("/b/lpd"), {}, &error), qPrintable(error));

        QCOMPARE(entry.read(&error), QStringLiteral("/b/lpd"));
        QCOMPARE(QFileInfo(entry.enablingLinkPath()).symLinkTarget(), entry.unitFilePath());
    }

    // The folder name holds %h and $HOME, so systemd-analyze only finds the copied program if the
    // unit keeps them literal.
    void systemdAcceptsTheUnitAndFindsTheProgram()
    {
        const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
        if (analyze.isEmpty())
            QSKIP("systemd-analyze is not installed");
        const QString folder = m_config->filePath(QStringLiteral("Pellmar Spool/100%h $HOME"));
        const QString program = folder + QStringLiteral("/lpd");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(QStringLiteral(PELLMAR_TEST_DATA "/controlpanel/lpd"), program));
        const AutostartEntry entry(unitFolder());
        QString error;
        QVERIFY2(entry.write(program, {QStringLiteral("hide"), QStringLiteral("protect")}, &error),
                 qPrintable(error));

        QProcess verify;
        verify.setProcessChannelMode(QProcess::MergedChannels);
        verify.start(analyze,
                     {QStringLiteral("verify"), QStringLiteral("--man=no"), entry.unitFilePath()});
        QVERIFY(verify.waitForFinished());
        const QByteArray said = verify.readAll();

        // Passing needs both exit code 0 and no output, because systemd-analyze can report
        // problems without failing.
        QVERIFY2(verify.exitCode() == 0 && said.isEmpty(), said.constData());
    }

    void removingTakesBothFiles()
    {
        const AutostartEntry entry(unitFolder());
        QString error;
        QVERIFY(entry.write(QStringLiteral("/x/lpd"), {QStringLiteral("hide")}, &error));

        QVERIFY2(entry.remove(&error), qPrintable(error));

        QVERIFY(!QFileInfo(entry.enablingLinkPath()).isSymLink());
        QVERIFY(!QFileInfo::exists(entry.unitFilePath()));
        // read gives empty text when nothing is there, which the tests keep apart from the
        // std::nullopt of an unreadable unit. A second remove also succeeds.
        QCOMPARE(entry.read(&error), QString());
        QVERIFY2(entry.remove(&error), qPrintable(error));
    }

    // A unit without its link, or a link whose unit is gone, counts as no entry, the same as
    // nothing at all.
    void noEnabledUnitIsNoEntry_data()
    {
        QTest::addColumn<bool>("unitThere");
        QTest::addColumn<bool>("linkThere");

        QTest::addRow("nothing") << false << false;
        QTest::addRow("unit not enabled") << true << false;
        QTest::addRow("link to a removed unit") << false << true;
    }

    void noEnabledUnitIsNoEntry()
    {
        QFETCH(bool, unitThere);
        QFETCH(bool, linkThere);
        const AutostartEntry entry(unitFolder());
        writeUnit("[Service]\nExecStart=/x/lpd hide\n", linkThere);
        if (!unitThere)
            QVERIFY(QFile::remove(entry.unitFilePath()));
        QString error;

        QCOMPARE(entry.read(&error), QString());
    }

    void handWrittenUnitsAreRead_data()
    {
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<QString>("value");

        // The reader only looks in [Service]. It skips # and ; comments, trims blanks around the =
        // and the value, accepts CR LF, drops single quotes, and joins lines ending in a
        // backslash. An empty ExecStart= clears earlier ones.
        QTest::addRow("bare path")
            << QByteArray("[Service]\nExecStart=/x/lpd open\n") << "/x/lpd open";
        QTest::addRow("blanks around, CR LF, comments")
            << QByteArray("# mine\r\n[Unit]\r\nExecStart=/not/this\r\n[Service]\r\n"
                          "; note\r\n  ExecStart = '/a b/lpd'  hide \r\n")
            << "/a b/lpd hide";
        QTest::addRow("continued line")
            << QByteArray("[Service]\nExecStart=/x/lpd \\\n  protect\n") << "/x/lpd protect";
        QTest::addRow("empty assignment resets")
            << QByteArray("[Service]\nExecStart=/old/lpd\nExecStart=\nExecStart=/new/lpd\n")
            << "/new/lpd";
    }

    void handWrittenUnitsAreRead()
    {
        QFETCH(QByteArray, unit);
        QFETCH(QString, value);
        writeUnit(unit);
        QString error;

        QCOMPARE(AutostartEntry(unitFolder()).read(&error), value);
    }

    // Each case makes read give std::nullopt with an error naming the unit file and the reason.
    // Two ExecStart lines, an unclosed quote or a % specifier cannot be turned back into one path.
    void unitsThatCannotBeReadBackAreReported_data()
    {
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<QString>("reason");

        QTest::addRow("no ExecStart")
            << QByteArray("[Service]\nType=simple\n") << "no ExecStart= line";
        QTest::addRow("ExecStart outside [Service]")
            << QByteArray("[Unit]\nExecStart=/x/lpd\n") << "no ExecStart= line";
        QTest::addRow("two commands")
            << QByteArray("[Service]\nExecStart=/x/lpd\nExecStart=/y/lpd\n")
            << "more than one ExecStart= line";
        QTest::addRow("open quote")
            << QByteArray("[Service]\nExecStart=\"/x/lpd hide\n") << "quote that is not closed";
        QTest::addRow("specifier") << QByteArray("[Service]\nExecStart=%h/lpd\n") << "specifier %h";
    }

    void unitsThatCannotBeReadBackAreReported()
    {
        QFETCH(QByteArray, unit);
        QFETCH(QString, reason);
        writeUnit(unit);
        const AutostartEntry entry(unitFolder());
        QString error;

        QCOMPARE(entry.read(&error), std::nullopt);

        QVERIFY2(error.contains(entry.unitFilePath()), qPrintable(error));
        QVERIFY2(error.contains(reason), qPrintable(error));
    }

    // A regular file stands where the unit folder's parent should be, so the folder cannot be made
    // and the error names that file.
    void aFolderThatCannotBeMadeIsReported()
    {
        const QString blocker = m_config->filePath(QStringLiteral("file"));
        TestSupport::writeFile(blocker, "not a folder");
        const AutostartEntry entry(blocker + QStringLiteral("/systemd/user"));
        QString error;

        QVERIFY(!entry.write(QStringLiteral("/x/lpd"), {}, &error));

        QVERIFY2(error.contains(blocker), qPrintable(error));
    }

    // A backslash in the program path is refused before anything is written: neither the unit nor
    // the link exists afterwards.
    void aPathSystemdCannotRunIsNotWritten()
    {
        const AutostartEntry entry(unitFolder());
        QString error;

        QVERIFY(!entry.write(QStringLiteral("/x\\y/lpd"), {}, &error));

        QVERIFY2(error.contains(QStringLiteral("backslash")), qPrintable(error));
        QVERIFY(!QFileInfo::exists(entry.unitFilePath()));
        QVERIFY(!QFileInfo(entry.enablingLinkPath()).isSymLink());
    }
};

QTEST_GUILESS_MAIN(AutostartEntryTest)
#include "tst_autostartentry.moc"
