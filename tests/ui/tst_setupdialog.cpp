/*
 * Drives the setup dialog through a started server's form, the way an operator would, and checks
 * what reaches the core, the settings file and the desktop stub. Each test builds a Server from
 * settingsFor and calls startUp before anything else, because the dialog is looked up as a child
 * of the form. It then opens the dialog with editSettings, addPrinter or editSelectedPrinter
 * inside withDialog, which runs the operator's steps while the dialog is modal and cancels it if
 * it is still open. Results are read back from printersSnapshot or settings, from settingsText,
 * and from the messages, urls and printerSetups that server.desktop records.
 */
#include "UiTestSupport.h"

#include "ui/NumberEdit.h"
#include "ui/SetupDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>

using namespace UiTest;

// Qt Test fixture whose private slots are run as test cases. Each slot ending in _data fills a
// table of rows, and its partner slot runs once per row, reading the row's columns through QFETCH.
class SetupDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void controlsOfThePages();
    void editRoundTrip_data();
    void editRoundTrip();
    void rawBoxSwitchesFields();
    void printerNameChecks_data();
    void printerNameChecks();
    void typedTargetChecks_data();
    void typedTargetChecks();
    void pickedTargetIsTakenUnchecked();
    void clearedRawBoxIgnoresTarget();
    void addCancelledOrClosedChangesNothing();
    void editWithoutSelectionOpensNothing();
    void enterAndDoubleClickEdit();
    void removeFirstAndLast();
    void spoolFolderChecks_data();
    void spoolFolderChecks();
    void setupCancelChangesNothing();
    void setupOkWithoutChanges();
    void setupNewPortListensAtOnce();
    void setupFailedListenKeepsThePortAndTheSettings();
    void setupNewSpoolFolderQueuesItsJobs();
    void setupFieldsTakeTheirRanges();
    void defaultButtonFollowsTheOperator();
    void hostsTheFileCannotHoldAreRefused_data();
    void hostsTheFileCannotHoldAreRefused();
    void helpTopics();
    void printerSetupUsesChosenPrinter();
};

namespace {

// A folder whose path holds no device word, whatever a random name would have drawn.
struct PlainFolder
{
    // The path joins the temp folder, the process id and a per-run counter, so instances created
    // in one run never share a name; for example, pid 1234 gives ".../pellmar-ui-1234-1" for the
    // first instance and "-2" for the second.
    PlainFolder()
        : path(QDir::tempPath() + QStringLiteral("/pellmar-ui-%1-%2")
                                      .arg(QCoreApplication::applicationPid())
                                      .arg(++counter))
    {
        // Anything left at this path by an earlier process with the same pid is removed before the
        // folder is created, so each test starts with an empty folder.
        QDir(path).removeRecursively();
        QDir().mkpath(path);
    }
    // The whole tree is removed, including folders a test created inside it, such as "new" in
    // spoolFolderChecks.
    ~PlainFolder() { QDir(path).removeRecursively(); }
    // Copying is forbidden because each copy's destructor would delete the same folder while the
    // other object still uses it.
    PlainFolder(const PlainFolder&) = delete;
    PlainFolder& operator=(const PlainFolder&) = delete;

    // One counter is shared by every instance; the pre-increment makes the first suffix 1.
    static inline int counter = 0;
    QString path;
};

// Returns the first SetupDialog found among the form's descendants. The tests rely on the form
// creating it during startUp.
SetupDialog* dialogOf(Server& server)
{
    return server.form->findChild<SetupDialog*>();
}

// The printer names are turned into UTF-8 byte arrays, since the first source yields a
// QByteArrayList. Both lists are captured by value, so the dialog can still call the sources after
// this call's arguments are gone.
void useSources(Server& server, const QStringList& printers, const QStringList& ports)
{
    QByteArrayList names;
    for (const QString& printer : printers)
        names.append(printer.toUtf8());
    dialogOf(server)->setSources({[names] { return names; }, [ports] { return ports; }});
}

// Finds the push button by object name under the dialog and sends it a left click.
void click(QWidget* dialog, const char* button)
{
    QTest::mouseClick(child<QPushButton>(dialog, button), Qt::LeftButton);
}

// Ctrl+A selects the existing text so that the typed text replaces it. Typing an empty string
// sends no keys, so an empty text instead clears the selection with Delete.
void retype(QWidget* field, const QString& text)
{
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

// Returns each row's text in row order. An empty list gives an empty QStringList.
QStringList items(QListWidget* list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts.append(list->item(row)->text());
    return texts;
}

// Returns the text of every combo item in index order, including items added from both sources.
QStringList items(QComboBox* combo)
{
    QStringList texts;
    for (int row = 0; row < combo->count(); ++row)
        texts.append(combo->itemText(row));
    return texts;
}

// Runs a printer command with the operator's actions in the dialog; the dialog is
// cancelled afterwards if they left it open.
void withDialog(const std::function<void()>& command, const std::function<void(SetupDialog*)>& act)
{
    // whileModal runs the command and hands the modal widget to the callback. A failing QVERIFY
    // inside the callback returns only from the lambda, and the QVERIFY below still checks that a
    // modal appeared.
    const bool shown = whileModal(command, [act](QWidget* modal) {
        auto* dialog = qobject_cast<SetupDialog*>(modal);
        QVERIFY(dialog);
        act(dialog);
        // A dialog the steps left open is cancelled here, so the modal closes and the command can
        // finish; steps that already clicked OK or closed the window skip this.
        if (dialog->isVisible())
            click(dialog, "cancelButton");
    });
    // false means no modal widget appeared while the command ran, so the test fails here.
    QVERIFY(shown);
}

} // namespace

// Checks the fixed title and size, the label-to-field buddies, the tooltip of each control and the
// check box texts. It then checks that editSettings shows only the general page while addPrinter
// shows only the printer page.
void SetupDialogTest::controlsOfThePages()
{
    Server server(settingsFor({"lp cat %d"}));
    QVERIFY(server.form->startUp());
    SetupDialog* dialog = dialogOf(server);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Setup"));
    QCOMPARE(dialog->size(), QSize(427, 372));
    // Maps each label's text to its buddy widget. A label without a buddy maps to null, and
    // value() on a missing text also returns null, so a missing or wrong buddy fails the
    // comparison.
    QMap<QString, QWidget*> labels;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        labels.insert(label->text(), label->buddy());
    QCOMPARE(labels.value("&Spool Directory"), child<QWidget>(dialog, "spoolDirEdit"));
    QCOMPARE(labels.value("&Host"), child<QWidget>(dialog, "hostEdit"));
    QCOMPARE(labels.value("A&llowed Hosts"), child<QWidget>(dialog, "hostsList"));
    QCOMPARE(labels.value("&Port to listen on"), child<QWidget>(dialog, "portEdit"));
    QCOMPARE(labels.value("&Timeout (Minutes)"), child<QWidget>(dialog, "timeoutEdit"));
    QCOMPARE(labels.value("&Max. Connections"), child<QWidget>(dialog, "maxConnEdit"));
    QCOMPARE(labels.value("&LPD Printer Name"), child<QWidget>(dialog, "printerNameEdit"));
    QCOMPARE(labels.value("&Print Command"), child<QWidget>(dialog, "printCommandEdit"));
    QCOMPARE(labels.value("&Available Printers"), child<QWidget>(dialog, "availablePrintersCombo"));

    const QMap<QString, QString> hints = {
        {"spoolDirEdit", "Enter a directory as c:\\lpdspool."},
        {"hostEdit", "Enter IP numbers!"},
        {"portEdit", "Enter port (515, usually)"},
        {"printerNameEdit", "This is the name for the remote computer."},
        {"printCommandEdit", "See help for details!"},
        {"printingDisabledBox", "Don't print jobs (store them)."},
        {"spoolingDisabledBox", "Don't recieve jobs."},
        {"rawTargetCombo", "Check \"print raw\" first!"},
        {"availablePrintersCombo", "For your information only!"},
        {"printerSetupButton", "For easy access only."}};
    // Each key is an object name, converted to Latin-1 because child takes a char pointer.
    for (auto it = hints.begin(); it != hints.end(); ++it)
        QCOMPARE(child<QWidget>(dialog, it.key().toLatin1())->toolTip(), it.value());
    QCOMPARE(child<QCheckBox>(dialog, "printingDisabledBox")->text(),
             QStringLiteral("Printing &Disabled"));
    QCOMPARE(child<QCheckBox>(dialog, "spoolingDisabledBox")->text(),
             QStringLiteral("Sp&ooling Disabled"));
    QCOMPARE(child<QCheckBox>(dialog, "rawBox")->text(),
             QStringLiteral("print raw directly to win printer or local port or SMB path:"));

    // One page at a time, as the command asks.
    withDialog([&] { server.form->editSettings(); },
               [](SetupDialog* shown) {
                   auto* tabs = child<QTabWidget>(shown, "pages");
                   QVERIFY(tabs->isTabVisible(0));
                   QVERIFY(!tabs->isTabVisible(1));
                   QCOMPARE(tabs->currentWidget()->objectName(), QStringLiteral("generalPage"));
               });
    withDialog([&] { server.form->addPrinter(); },
               [](SetupDialog* shown) {
                   auto* tabs = child<QTabWidget>(shown, "pages");
                   QVERIFY(!tabs->isTabVisible(0));
                   QVERIFY(tabs->isTabVisible(1));
                   QCOMPARE(tabs->currentWidget()->objectName(), QStringLiteral("printerPage"));
               });
}

// Each row gives a stored printer line, the fields the dialog should show for it, how many
// messages OK should raise, and the line stored afterwards. The rows show the line format: a
// leading "+" sets both boxes, "-" only printing disabled, "|" only spooling disabled, and "|"
// after the blank marks a raw target. For example, "+lp |local port /dev/lp0" shows name lp, both
// boxes checked, raw checked and the combo on "local port /dev/lp0", and OK stores the same line
// again.
void SetupDialogTest::editRoundTrip_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("printingOff");
    QTest::addColumn<bool>("spoolingOff");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("warnings");
    QTest::addColumn<QString>("result");

    QTest::addRow("both off, raw to a listed port")
        << "+lp |local port /dev/lp0"
        << "lp" << true << true << true << "local port /dev/lp0" << 0 << "+lp |local port /dev/lp0";
    // "OFFICE" matches the listed "Office" without regard to case, so the combo shows the listed
    // spelling and the stored line takes it.
    QTest::addRow("listed item found ignoring case")
        << "|office |OFFICE"
        << "office" << false << true << true << "Office" << 0 << "|office |Office";
    // "\\srv\laser" is not among the listed items, so OK raises the one warning about a manually
    // entered target but still stores the line.
    QTest::addRow("typed raw target")
        << "lp |\\\\srv\\laser"
        << "lp" << false << false << true << "\\\\srv\\laser" << 1 << "lp |\\\\srv\\laser";
    // A run of blanks and TABs between name and command is read as one separator and written back
    // as a single blank.
    QTest::addRow("blanks and TABs become one blank")
        << "lp\t \tcat %d"
        << "lp" << false << false << false << "cat %d" << 0 << "lp cat %d";
    QTest::addRow("printing off with a command")
        << "-lp  /usr/bin/lpr -P x %p/%d"
        << "lp" << true << false << false << "/usr/bin/lpr -P x %p/%d" << 0
        << "-lp /usr/bin/lpr -P x %p/%d";
    // A name with no command is shown with an empty command field and is always stored with one
    // trailing blank; the next row shows that a bare name gains it too.
    QTest::addRow("name and blank: empty command")
        << "lp "
        << "lp" << false << false << false << "" << 0 << "lp ";
    QTest::addRow("name alone") << "lp"
                                << "lp" << false << false << false << "" << 0 << "lp ";
}

// The entry under test is placed second, so the test also shows that the first entry is untouched
// and that the list keeps row 1 selected after OK.
void SetupDialogTest::editRoundTrip()
{
    QFETCH(QString, line);
    QFETCH(QString, name);
    QFETCH(bool, printingOff);
    QFETCH(bool, spoolingOff);
    QFETCH(bool, raw);
    QFETCH(QString, body);
    QFETCH(int, warnings);
    QFETCH(QString, result);

    Server server(settingsFor({"first cat %d", line}));
    QVERIFY(server.form->startUp());
    // The two ports reach the raw target combo as "local port /dev/lp0" and "local port
    // /dev/ttyS0", which is how the first row's target is found in the list.
    useSources(server, {"Office"}, {"/dev/lp0", "/dev/ttyS0"});
    // editSelectedPrinter opens the entry of the current row, so row 1 picks the line under test.
    child<QListWidget>(server.form.get(), "printersList")->setCurrentRow(1);
    withDialog(
        [&] { server.form->editSelectedPrinter(); },
        [&](SetupDialog* dialog) {
            QCOMPARE(child<QLineEdit>(dialog, "printerNameEdit")->text(), name);
            QCOMPARE(child<QCheckBox>(dialog, "printingDisabledBox")->isChecked(), printingOff);
            QCOMPARE(child<QCheckBox>(dialog, "spoolingDisabledBox")->isChecked(), spoolingOff);
            QCOMPARE(child<QCheckBox>(dialog, "rawBox")->isChecked(), raw);
            auto* combo = child<QComboBox>(dialog, "rawTargetCombo");
            auto* command = child<QLineEdit>(dialog, "printCommandEdit");
            // The raw box decides which control is live: the combo when checked and the command
            // field otherwise. Only the live one holds the expected body.
            QCOMPARE(combo->isEnabled(), raw);
            QCOMPARE(command->isEnabled(), !raw);
            QCOMPARE(raw ? combo->currentText() : command->text(), body);
            click(dialog, "okButton");
            QVERIFY(!dialog->isVisible());
        });
    // Messages are counted across the whole run, so only the manually typed raw target row expects
    // one.
    QCOMPARE(server.desktop.messages.size(), warnings);
    QCOMPARE(server.core->printersSnapshot(), QStringList({"first cat %d", result}));
    // The file must hold the PRINTERS header, each entry on its own CRLF-ended line and an empty
    // line ending the section.
    QVERIFY(server.settingsText().contains("PRINTERS\r\nfirst cat %d\r\n" + result.toUtf8() +
                                           "\r\n\r\n"));
    QCOMPARE(child<QListWidget>(server.form.get(), "printersList")->currentRow(), 1);
}

// The raw target combo lists the printers first and then each port with "local port " in front,
// while the available printers combo lists only the printers and starts on the first. Each click
// on the raw box swaps which of the combo and the command field, with its label, is enabled.
void SetupDialogTest::rawBoxSwitchesFields()
{
    Server server(settingsFor({}));
    QVERIFY(server.form->startUp());
    useSources(server, {"Office", "Home"}, {"/dev/lp0"});
    withDialog([&] { server.form->addPrinter(); },
               [](SetupDialog* dialog) {
                   auto* combo = child<QComboBox>(dialog, "rawTargetCombo");
                   QCOMPARE(items(combo), QStringList({"Office", "Home", "local port /dev/lp0"}));
                   QCOMPARE(items(child<QComboBox>(dialog, "availablePrintersCombo")),
                            QStringList({"Office", "Home"}));
                   QCOMPARE(child<QComboBox>(dialog, "availablePrintersCombo")->currentIndex(), 0);
                   auto* raw = child<QCheckBox>(dialog, "rawBox");
                   auto* command = child<QLineEdit>(dialog, "printCommandEdit");
                   QVERIFY(!combo->isEnabled());
                   clickBox(raw);
                   QVERIFY(combo->isEnabled());
                   QVERIFY(!command->isEnabled());
                   // The command label is found by its text. The loop keeps the last match, and a
                   // missing label leaves the pointer null, which fails the check below.
                   QLabel* commandLabel = nullptr;
                   for (QLabel* label : dialog->findChildren<QLabel*>()) {
                       if (label->text() == QLatin1String("&Print Command"))
                           commandLabel = label;
                   }
                   QVERIFY(commandLabel && !commandLabel->isEnabled());
                   clickBox(raw);
                   QVERIFY(!combo->isEnabled());
                   QVERIFY(command->isEnabled());
                   QVERIFY(commandLabel->isEnabled());
               });
}

// The rows mark the rules for names: letters, digits, dots and dashes, at most 31 characters, and
// no leading dot or dash. A name is refused if it holds a device word anywhere in any case, as
// "Compta" does with "Com" and "control" with "con".
void SetupDialogTest::printerNameChecks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("legal");
    QTest::addRow("plain") << "lp" << true;
    QTest::addRow("dots and dashes") << "a-b.c9" << true;
    QTest::addRow("31 characters") << QString(31, u'x') << true;
    QTest::addRow("32 characters") << QString(32, u'x') << false;
    QTest::addRow("empty") << "" << false;
    QTest::addRow("leading dash") << "-lp" << false;
    QTest::addRow("leading dot") << ".lp" << false;
    QTest::addRow("blank inside") << "my lp" << false;
    QTest::addRow("underscore") << "my_lp" << false;
    QTest::addRow("device word inside") << "Compta" << false;
    QTest::addRow("lpt") << "lpt2" << false;
    QTest::addRow("con") << "control" << false;
    QTest::addRow("nul") << "NUL" << false;
    QTest::addRow("punctuation") << "lp!" << false;
}

// A legal name closes the dialog and stores "name cat %d" without any message. An illegal one
// keeps the dialog open and raises one critical "Error" message, and nothing is stored.
void SetupDialogTest::printerNameChecks()
{
    QFETCH(QString, name);
    QFETCH(bool, legal);
    Server server(settingsFor({}));
    QVERIFY(server.form->startUp());
    useSources(server, {}, {});
    // With the settings file deleted first, its presence afterwards shows that OK saved the
    // settings, and its absence shows that nothing was written.
    QFile::remove(server.settingsPath());
    withDialog([&] { server.form->addPrinter(); },
               [&](SetupDialog* dialog) {
                   QTest::keyClicks(child<QLineEdit>(dialog, "printerNameEdit"), name);
                   QTest::keyClicks(child<QLineEdit>(dialog, "printCommandEdit"), "cat %d");
                   click(dialog, "okButton");
                   // A refused name leaves the dialog visible, and withDialog then cancels it.
                   QCOMPARE(dialog->isVisible(), !legal);
               });
    if (legal) {
        QVERIFY(server.desktop.messages.isEmpty());
        QCOMPARE(server.core->printersSnapshot(), QStringList{name + " cat %d"});
        QVERIFY(QFile::exists(server.settingsPath()));
    } else {
        QCOMPARE(server.desktop.messageTexts(), QStringList{"Illegal LPD printer name"});
        QCOMPARE(server.desktop.messages.first().caption, QStringLiteral("Error"));
        QCOMPARE(server.desktop.messages.first().icon, QMessageBox::Critical);
        QVERIFY(server.core->printersSnapshot().isEmpty());
        QVERIFY(!QFile::exists(server.settingsPath()));
    }
}

// The rows mark the rules for typed raw targets: at most 255 characters, with blanks, parentheses,
// backslashes and slashes allowed. Underscores, device words in any case, a leading dash or dot,
// and an empty target are refused.
void SetupDialogTest::typedTargetChecks_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("legal");
    QTest::addRow("network path") << "\\\\srv\\laser9" << true;
    QTest::addRow("device file") << "local port /dev/ttyS1" << true;
    QTest::addRow("blank and parentheses") << "Laser (2nd floor)" << true;
    QTest::addRow("255 characters") << QString(255, u'a') << true;
    QTest::addRow("256 characters") << QString(256, u'a') << false;
    QTest::addRow("device word and colon") << "LPT1:" << false;
    QTest::addRow("underscore") << "\\\\srv\\my_laser" << false;
    QTest::addRow("empty") << "" << false;
    QTest::addRow("leading dash") << "-x" << false;
    QTest::addRow("leading dot") << ".x" << false;
    QTest::addRow("device word in lower case") << "\\\\srv\\com" << false;
}

// Exactly one message appears either way. A legal typed target yields the warning about manual
// entry and stores "lp |target", while an illegal one yields the "Error" message and stores
// nothing.
void SetupDialogTest::typedTargetChecks()
{
    QFETCH(QString, target);
    QFETCH(bool, legal);
    Server server(settingsFor({}));
    QVERIFY(server.form->startUp());
    useSources(server, {"Office"}, {"/dev/lp0"});
    withDialog([&] { server.form->addPrinter(); },
               [&](SetupDialog* dialog) {
                   QTest::keyClicks(child<QLineEdit>(dialog, "printerNameEdit"), "lp");
                   // The raw box starts cleared for a new printer, so one click checks it and
                   // enables the combo's line edit for typing.
                   clickBox(child<QCheckBox>(dialog, "rawBox"));
                   QTest::keyClicks(child<QComboBox>(dialog, "rawTargetCombo")->lineEdit(), target);
                   click(dialog, "okButton");
                   QCOMPARE(dialog->isVisible(), !legal);
               });
    QCOMPARE(server.desktop.messages.size(), 1);
    if (legal) {
        QCOMPARE(server.desktop.messages.first().caption, QStringLiteral("Warning"));
        QCOMPARE(server.desktop.messages.first().icon, QMessageBox::Warning);
        QCOMPARE(server.desktop.messages.first().text,
                 QStringLiteral("You have entered a port/path manually. Make sure the "
                                "host/printer exists, or problems may happen."));
        QCOMPARE(server.core->printersSnapshot(), QStringList{"lp |" + target});
    } else {
        QCOMPARE(server.desktop.messageTexts(), QStringList{"Illegal Win queue/port name"});
        QCOMPARE(server.desktop.messages.first().caption, QStringLiteral("Error"));
        QVERIFY(server.core->printersSnapshot().isEmpty());
    }
}

// "Office_COM1" would fail the typed-target rules, since it holds an underscore and a device word,
// but an item picked from the list is stored without the check or the manual-entry warning. The
// stored line "-lp |Office_COM1" shows the printing-disabled prefix, and the typed command
// "unused" is dropped because raw is checked.
void SetupDialogTest::pickedTargetIsTakenUnchecked()
{
    Server server(settingsFor({}));
    QVERIFY(server.form->startUp());
    useSources(server, {"Office_COM1"}, {});
    withDialog([&] { server.form->addPrinter(); },
               [&](SetupDialog* dialog) {
                   QTest::keyClicks(child<QLineEdit>(dialog, "printerNameEdit"), "lp");
                   QTest::keyClicks(child<QLineEdit>(dialog, "printCommandEdit"), "unused");
                   clickBox(child<QCheckBox>(dialog, "printingDisabledBox"));
                   clickBox(child<QCheckBox>(dialog, "rawBox"));
                   auto* combo = child<QComboBox>(dialog, "rawTargetCombo");
                   combo->setFocus();
                   // Focus goes to the combo first because the Down key event must reach it to
                   // move the selection onto the listed printer.
                   QTest::keyClick(combo, Qt::Key_Down);
                   QCOMPARE(combo->currentText(), QStringLiteral("Office_COM1"));
                   click(dialog, "okButton");
               });
    QVERIFY(server.desktop.messages.isEmpty());
    QCOMPARE(server.core->printersSnapshot(), QStringList{"-lp |Office_COM1"});
}

// The stored target "LPT1:" would be refused if checked, but clearing the raw box means the target
// is ignored. The entry then becomes a command entry, with "|" in front for the spooling box.
void SetupDialogTest::clearedRawBoxIgnoresTarget()
{
    Server server(settingsFor({"lp |LPT1:"}));
    QVERIFY(server.form->startUp());
    useSources(server, {}, {});
    withDialog([&] { server.form->editSelectedPrinter(); },
               [&](SetupDialog* dialog) {
                   // The entry loads with raw checked, so this click clears it.
                   clickBox(child<QCheckBox>(dialog, "rawBox"));
                   clickBox(child<QCheckBox>(dialog, "spoolingDisabledBox"));
                   QTest::keyClicks(child<QLineEdit>(dialog, "printCommandEdit"), "cat %d");
                   click(dialog, "okButton");
               });
    QVERIFY(server.desktop.messages.isEmpty());
    QCOMPARE(server.core->printersSnapshot(), QStringList{"|lp cat %d"});
}

// Neither the Cancel button nor Escape stores the typed name or writes the file, and confirmed
// stays false. An OK then stores "two " with an empty command. A later window-manager close stores
// nothing and sets confirmed back to false.
void SetupDialogTest::addCancelledOrClosedChangesNothing()
{
    Server server(settingsFor({"lp cat %d"}));
    QVERIFY(server.form->startUp());
    useSources(server, {}, {});
    QFile::remove(server.settingsPath());
    withDialog([&] { server.form->addPrinter(); },
               [](SetupDialog* dialog) {
                   QTest::keyClicks(child<QLineEdit>(dialog, "printerNameEdit"), "new");
                   click(dialog, "cancelButton");
               });
    // confirmed is read from the dialog after it has closed, and it tells whether the last showing
    // ended through OK.
    QVERIFY(!dialogOf(server)->confirmed);
    withDialog([&] { server.form->addPrinter(); },
               [](SetupDialog* dialog) {
                   QTest::keyClicks(child<QLineEdit>(dialog, "printerNameEdit"), "new");
                   QTest::keyClick(dialog, Qt::Key_Escape);
               });
    QCOMPARE(server.core->printersSnapshot(), QStringList{"lp cat %d"});
    // The deleted settings file was not written again, so neither close saved anything.
    QVERIFY(!QFile::exists(server.settingsPath()));

    // An OK first, then the title bar's close: the close reports no confirmation.
    withDialog([&] { server.form->addPrinter(); },
               [](SetupDialog* dialog) {
                   QTest::keyClicks(child<QLineEdit>(dialog, "printerNameEdit"), "two");
                   click(dialog, "okButton");
               });
    QVERIFY(dialogOf(server)->confirmed);
    withDialog([&] { server.form->addPrinter(); },
               [](SetupDialog* dialog) {
                   QTest::keyClicks(child<QLineEdit>(dialog, "printerNameEdit"), "three");
                   windowManagerClose(dialog);
                   QVERIFY(!dialog->isVisible());
               });
    QVERIFY(!dialogOf(server)->confirmed);
    // "two " carries the trailing blank that an empty command gets, and "three" is absent because
    // its dialog was closed without OK.
    QCOMPARE(server.core->printersSnapshot(), QStringList({"lp cat %d", "two "}));
}

// With no row selected, neither edit nor remove shows a modal widget, and the entries stay as they
// were.
void SetupDialogTest::editWithoutSelectionOpensNothing()
{
    Server server(settingsFor({"lp cat %d"}));
    QVERIFY(server.form->startUp());
    child<QListWidget>(server.form.get(), "printersList")->clearSelection();
    QVERIFY(modalsDuring([&] {
                server.form->editSelectedPrinter();
                server.form->removeSelectedPrinter();
            }).isEmpty());
    QCOMPARE(server.core->printersSnapshot(), QStringList{"lp cat %d"});
}

// The form is shown and exposed first, because the key and mouse events below go to the list's
// viewport. Return on row 1 opens the editor for "two", and a double-click on row 0 opens it for
// "lp"; readName keeps the shown name so the test can tell which entry each gesture opened.
void SetupDialogTest::enterAndDoubleClickEdit()
{
    Server server(settingsFor({"lp cat %d", "two cat %c"}));
    QVERIFY(server.form->startUp());
    useSources(server, {}, {});
    server.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(server.form.get()));
    auto* printers = child<QListWidget>(server.form.get(), "printersList");
    printers->setCurrentRow(1);
    QString shownName;
    const auto readName = [&shownName](SetupDialog* dialog) {
        shownName = child<QLineEdit>(dialog, "printerNameEdit")->text();
    };
    withDialog([&] { QTest::keyClick(printers, Qt::Key_Return); }, readName);
    QCOMPARE(shownName, QStringLiteral("two"));
    printers->setCurrentRow(0);
    // The click position is the centre of row 0's rectangle in viewport coordinates, which is
    // where both mouse events are sent.
    const QPoint itemCentre = printers->visualItemRect(printers->item(0)).center();
    withDialog(
        [&] {
            QTest::mouseClick(printers->viewport(), Qt::LeftButton, {}, itemCentre);
            QTest::mouseDClick(printers->viewport(), Qt::LeftButton, {}, itemCentre);
        },
        readName);
    QCOMPARE(shownName, QStringLiteral("lp"));
}

// Removing row 0 leaves no row selected, and the file is rewritten at once without the removed
// entry. Removing the last row moves the selection to the new last row, "b cat %d".
void SetupDialogTest::removeFirstAndLast()
{
    Server server(settingsFor({"a cat %d", "b cat %d", "c cat %d"}));
    QVERIFY(server.form->startUp());
    auto* printers = child<QListWidget>(server.form.get(), "printersList");
    QCOMPARE(printers->currentRow(), 0);
    server.form->removeSelectedPrinter();
    QCOMPARE(server.core->printersSnapshot(), QStringList({"b cat %d", "c cat %d"}));
    QVERIFY(printers->selectedItems().isEmpty());
    QVERIFY(server.settingsText().contains("PRINTERS\r\nb cat %d\r\nc cat %d\r\n\r\n"));

    // The core's entries are reset to three, and setting row 2 right after relies on the form's
    // list showing the three rows again.
    server.core->setPrinters({"a cat %d", "b cat %d", "c cat %d"});
    printers->setCurrentRow(2);
    server.form->removeSelectedPrinter();
    QCOMPARE(server.core->printersSnapshot(), QStringList({"a cat %d", "b cat %d"}));
    QCOMPARE(printers->selectedItems().size(), 1);
    QCOMPARE(printers->selectedItems().first()->text(), QStringLiteral("b cat %d"));
}

// Each folder is relative to a fresh PlainFolder. "." is the base itself and "new" is one level to
// create, both accepted. An empty name, a folder whose parent is missing, and "common", which
// holds a device word, are refused.
void SetupDialogTest::spoolFolderChecks_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("legal");
    QTest::addRow("existing") << "." << true;
    QTest::addRow("one new folder") << "new" << true;
    QTest::addRow("empty") << "" << false;
    QTest::addRow("parent missing") << "missing/new" << false;
    QTest::addRow("device word") << "common" << false;
}

// An accepted folder ends up as spoolDir, exists as a directory and heads the settings file. A
// refused one raises "Error creating path", leaves spoolDir empty, writes no file and creates
// nothing on disk.
void SetupDialogTest::spoolFolderChecks()
{
    QFETCH(QString, folder);
    QFETCH(bool, legal);
    PlainFolder base;
    // cleanPath folds "." into the base path itself. An empty name stays empty instead of becoming
    // the base, since base plus "/" would clean to the base path and be accepted. For example,
    // "missing/new" becomes "<base>/missing/new".
    const QString path = folder.isEmpty() ? QString() : QDir::cleanPath(base.path + "/" + folder);
    Server server(settingsFor({}));
    QVERIFY(server.form->startUp());
    QFile::remove(server.settingsPath());
    withDialog([&] { server.form->editSettings(); },
               [&](SetupDialog* dialog) {
                   retype(child<QLineEdit>(dialog, "spoolDirEdit"), path);
                   click(dialog, "okButton");
                   QCOMPARE(dialog->isVisible(), !legal);
               });
    if (legal) {
        QVERIFY(server.desktop.messages.isEmpty());
        QCOMPARE(server.core->settings().spoolDir, path);
        QVERIFY(QFileInfo(path).isDir());
        // encodeName gives the path's bytes in the file system's encoding, which is how the file
        // is expected to spell it after the SPOOLDIR header and CRLF.
        QVERIFY(server.settingsText().startsWith("SPOOLDIR\r\n" + QFile::encodeName(path)));
    } else {
        QCOMPARE(server.desktop.messageTexts(), QStringList{"Error creating path"});
        QCOMPARE(server.core->settings().spoolDir, QString());
        QVERIFY(!QFile::exists(server.settingsPath()));
        if (!path.isEmpty())
            QVERIFY(!QFileInfo::exists(path));
    }
}

// The loop runs twice, first closing with the Cancel button and then with the window manager. Both
// times, edits to the spool folder, hosts, timeout and port are discarded and no settings file is
// written.
void SetupDialogTest::setupCancelChangesNothing()
{
    PlainFolder base;
    Server server(settingsFor({}, base.path));
    QVERIFY(server.form->startUp());
    const ServerSettings before = server.core->settings();
    QFile::remove(server.settingsPath());
    for (bool byClose : {false, true}) {
        withDialog([&] { server.form->editSettings(); },
                   [&](SetupDialog* dialog) {
                       retype(child<QLineEdit>(dialog, "spoolDirEdit"), base.path + "/other");
                       QTest::keyClicks(child<QLineEdit>(dialog, "hostEdit"), "10.0.0.");
                       click(dialog, "addHostButton");
                       retype(child<QLineEdit>(dialog, "timeoutEdit"), "9");
                       retype(child<QLineEdit>(dialog, "portEdit"), "9");
                       if (byClose)
                           windowManagerClose(dialog);
                       else
                           click(dialog, "cancelButton");
                   });
        // ServerSettings is compared with operator==, so any field the closed dialog changed would
        // fail the test.
        QCOMPARE(server.core->settings(), before);
        QVERIFY(!QFile::exists(server.settingsPath()));
    }
}

// An unchanged OK keeps the same settings and the same listening port, and the file then holds
// exactly what SettingsFile::compose gives for the old settings.
void SetupDialogTest::setupOkWithoutChanges()
{
    PlainFolder base;
    Server server(settingsFor({"lp cat %d"}, base.path));
    QVERIFY(server.form->startUp());
    const quint16 port = server.core->listeningPort();
    const ServerSettings before = server.core->settings();
    QFile::remove(server.settingsPath());
    withDialog([&] { server.form->editSettings(); },
               [](SetupDialog* dialog) {
                   // The default hosts list holds only the loopback address, which the later tests
                   // build on.
                   QCOMPARE(items(child<QListWidget>(dialog, "hostsList")),
                            QStringList{"127.0.0.1"});
                   QCOMPARE(child<QLineEdit>(dialog, "portEdit")->text(), QStringLiteral("0"));
                   click(dialog, "okButton");
               });
    // Port "0" again: the listener was not opened anew, which would have drawn a new port.
    QCOMPARE(server.core->listeningPort(), port);
    QCOMPARE(server.core->settings(), before);
    // The whole file is compared, not a section, so even a reordered or extra entry fails the
    // test.
    QCOMPARE(server.settingsText(), SettingsFile::compose(before));
}

// listenOnSomePort calls the lambda with candidate ports. Each call opens the dialog, sets the
// candidate and presses OK, and the return value tells whether the core is listening. The test
// requires a nonzero result and that the core listens there at once.
void SetupDialogTest::setupNewPortListensAtOnce()
{
    Server server(settingsFor({}));
    QVERIFY(server.form->startUp());
    const quint16 port = TestSupport::listenOnSomePort([&](quint16 candidate) {
        withDialog([&] { server.form->editSettings(); },
                   [&](SetupDialog* dialog) {
                       // The spool folder is filled in because an empty one is refused, and OK
                       // would then never reach the port change.
                       retype(child<QLineEdit>(dialog, "spoolDirEdit"), server.dir.path());
                       retype(child<QLineEdit>(dialog, "portEdit"), QString::number(candidate));
                       click(dialog, "okButton");
                   });
        return server.core->isListening();
    });
    QVERIFY(port != 0);
    QCOMPARE(server.core->listeningPort(), port);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    // A real connection to the new port shows the listener is open, not merely recorded in the
    // settings.
    QVERIFY(client.waitForConnected(5000));
    QCOMPARE(server.core->settings().port, QString::number(port));
    QVERIFY(server.settingsText().contains("PORT\r\n" + QByteArray::number(port) + "\r\n\r\n"));
}

// The server starts on a fixed port, and occupier takes a free port chosen by the system. Moving
// to the occupied port must fail with one error message, keep the old listener, and discard every
// other edit in the same OK, so spoolDir, timeout, connection limit and hosts all stay as they
// were and no file is written.
void SetupDialogTest::setupFailedListenKeepsThePortAndTheSettings()
{
    PlainFolder base;
    PlainFolder otherSpool;
    const std::unique_ptr<Server> started = startedOnFixedPort({}, base.path);
    QVERIFY(started);
    Server& server = *started;
    const ServerSettings settings = server.core->settings();
    QTcpServer occupier;
    QVERIFY(occupier.listen(QHostAddress::AnyIPv4));
    QFile::remove(server.settingsPath());
    withDialog([&] { server.form->editSettings(); },
               [&](SetupDialog* dialog) {
                   retype(child<QLineEdit>(dialog, "spoolDirEdit"), otherSpool.path);
                   QTest::keyClicks(child<QLineEdit>(dialog, "hostEdit"), "10.0.0.");
                   click(dialog, "addHostButton");
                   retype(child<QLineEdit>(dialog, "timeoutEdit"), "7");
                   retype(child<QLineEdit>(dialog, "maxConnEdit"), "3");
                   retype(child<QLineEdit>(dialog, "portEdit"),
                          QString::number(occupier.serverPort()));
                   click(dialog, "okButton");
               });
    QCOMPARE(server.desktop.messages.size(), 1);
    QCOMPARE(server.desktop.messages.first().caption, QStringLiteral("Error"));
    QTcpServer second;
    // The second listener exists only to fail on the occupied port, so that its errorString gives
    // the system text the message is expected to quote.
    QVERIFY(!second.listen(QHostAddress::AnyIPv4, occupier.serverPort()));
    QCOMPARE(server.desktop.messages.first().text,
             QStringLiteral("Cannot listen on port %1: %2; still listening on port %3")
                 .arg(occupier.serverPort())
                 .arg(second.errorString(), settings.port));
    QVERIFY(server.core->isListening());
    QCOMPARE(QString::number(server.core->listeningPort()), settings.port);
    const ServerSettings& kept = server.core->settings();
    QCOMPARE(kept.port, settings.port);
    QCOMPARE(kept.spoolDir, base.path);
    QCOMPARE(kept.timeoutMinutes, settings.timeoutMinutes);
    QCOMPARE(kept.maxConnections, settings.maxConnections);
    QCOMPARE(kept.allowedHosts, QStringList{"127.0.0.1"});
    QVERIFY(!QFile::exists(server.settingsPath()));
}

// After the spool folder changes, the job already listed stays and the new folder's job is added.
// The expected "lp alice 42" combines the subfolder name, the P line's user and the number in the
// control file's name.
void SetupDialogTest::setupNewSpoolFolderQueuesItsJobs()
{
    PlainFolder oldSpool;
    PlainFolder newSpool;
    Server server(settingsFor({"lp cat %d"}, oldSpool.path));
    QVERIFY(server.form->startUp());
    SpoolJob listed;
    listed.printer = "lp";
    listed.user = "bob";
    listed.jobNumber = 7;
    listed.controlFile = "cfA007old";
    // jobsForTest exposes the core's job list, so the listed job is added without a file in the
    // old folder.
    server.core->jobsForTest().append(listed);

    QVERIFY(QDir().mkpath(newSpool.path + "/lp"));
    QFile control(newSpool.path + "/lp/cfA042client");
    QVERIFY(control.open(QIODevice::WriteOnly));
    control.write("Hclient\nPalice\nJreport\nldfA042client\nNreport\n");
    control.close();
    QFile data(newSpool.path + "/lp/dfA042client");
    QVERIFY(data.open(QIODevice::WriteOnly));
    data.write("data");
    data.close();

    withDialog([&] { server.form->editSettings(); },
               [&](SetupDialog* dialog) {
                   retype(child<QLineEdit>(dialog, "spoolDirEdit"), newSpool.path);
                   click(dialog, "okButton");
               });
    QCOMPARE(server.core->settings().spoolDir, newSpool.path);
    auto* jobs = child<QListWidget>(server.form.get(), "jobsList");
    // QTRY_COMPARE polls while the event loop runs, since the new folder's jobs may appear after
    // OK returns.
    QTRY_COMPARE(items(jobs), QStringList({"lp bob 7", "lp alice 42"}));
}

// Stored values outside the fields' ranges are shown clamped: a timeout of 0 as 1 and 500
// connections as 100. OK then stores the clamped values, while the core keeps 0 until then.
void SetupDialogTest::setupFieldsTakeTheirRanges()
{
    ServerSettings outOfRange = settingsFor({});
    outOfRange.timeoutMinutes = 0;
    outOfRange.maxConnections = 500;
    Server server(outOfRange);
    QVERIFY(server.form->startUp());
    QCOMPARE(server.core->settings().timeoutMinutes, 0);
    withDialog([&] { server.form->editSettings(); },
               [&](SetupDialog* dialog) {
                   QCOMPARE(child<QLineEdit>(dialog, "timeoutEdit")->text(), QStringLiteral("1"));
                   QCOMPARE(child<QLineEdit>(dialog, "maxConnEdit")->text(), QStringLiteral("100"));
                   retype(child<QLineEdit>(dialog, "spoolDirEdit"), server.dir.path());
                   click(dialog, "okButton");
               });
    QCOMPARE(server.core->settings().timeoutMinutes, 1);
    QCOMPARE(server.core->settings().maxConnections, 100);
    QVERIFY(server.settingsText().contains("MAXCONN\r\n100\r\n"));
    // After OK the file holds the MAXCONN entry with 100 and no TIMEOUT entry at all.
    QVERIFY(!server.settingsText().contains("TIMEOUT"));
}

// The default button follows the control in use: typing in the host field makes Add the default,
// so Return adds the host instead of closing the dialog. Selecting a host makes Remove the
// default. After each action OK becomes the default again, and the dialog stays open.
void SetupDialogTest::defaultButtonFollowsTheOperator()
{
    Server server(settingsFor({}));
    QVERIFY(server.form->startUp());
    withDialog([&] { server.form->editSettings(); },
               [&](SetupDialog* dialog) {
                   auto* ok = child<QPushButton>(dialog, "okButton");
                   auto* add = child<QPushButton>(dialog, "addHostButton");
                   auto* remove = child<QPushButton>(dialog, "removeHostButton");
                   auto* host = child<QLineEdit>(dialog, "hostEdit");
                   auto* hosts = child<QListWidget>(dialog, "hostsList");
                   QVERIFY(ok->isDefault());
                   QTest::keyClicks(host, "192.168.1.");
                   QVERIFY(add->isDefault());
                   QVERIFY(!ok->isDefault());
                   QTest::keyClick(host, Qt::Key_Return);
                   QCOMPARE(items(hosts), QStringList({"127.0.0.1", "192.168.1."}));
                   // The host field keeps its text after the add, so the same entry can be edited
                   // and added again.
                   QCOMPARE(host->text(), QStringLiteral("192.168.1."));
                   QVERIFY(ok->isDefault());
                   QVERIFY(dialog->isVisible());

                   QTest::mouseClick(hosts->viewport(), Qt::LeftButton, {},
                                     hosts->visualItemRect(hosts->item(0)).center());
                   QVERIFY(remove->isDefault());
                   QTest::keyClick(hosts, Qt::Key_Return);
                   QCOMPARE(items(hosts), QStringList{"192.168.1."});
                   QVERIFY(ok->isDefault());
                   QVERIFY(dialog->isVisible());
                   retype(child<QLineEdit>(dialog, "spoolDirEdit"), server.dir.path());
                   click(dialog, "okButton");
               });
    QCOMPARE(server.core->settings().allowedHosts, QStringList{"192.168.1."});
    // The settings end with the HOSTS section holding only the added host, since the default
    // loopback entry was removed.
    QVERIFY(server.settingsText().endsWith("HOSTS\r\n192.168.1.\r\n"));
}

// Hosts are refused if they could not be read back from the file: an empty value, one with a
// leading blank, or a section header word in upper case such as PORT or HOSTS. The same word in
// lower case is taken.
void SetupDialogTest::hostsTheFileCannotHoldAreRefused_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("taken");
    QTest::addRow("address") << "10.0.0.7" << true;
    QTest::addRow("lower-case header word") << "port" << true;
    QTest::addRow("empty") << "" << false;
    QTest::addRow("leading blank") << " 10.0.0.7" << false;
    QTest::addRow("header word PORT") << "PORT" << false;
    QTest::addRow("header word HOSTS") << "HOSTS" << false;
}

// A refused host leaves only the default entry in the list and raises one message, while a taken
// host is appended after it with no message.
void SetupDialogTest::hostsTheFileCannotHoldAreRefused()
{
    QFETCH(QString, host);
    QFETCH(bool, taken);
    Server server(settingsFor({}));
    QVERIFY(server.form->startUp());
    withDialog([&] { server.form->editSettings(); },
               [&](SetupDialog* dialog) {
                   QTest::keyClicks(child<QLineEdit>(dialog, "hostEdit"), host);
                   click(dialog, "addHostButton");
                   const QStringList expected =
                       taken ? QStringList({"127.0.0.1", host}) : QStringList{"127.0.0.1"};
                   QCOMPARE(items(child<QListWidget>(dialog, "hostsList")), expected);
               });
    QCOMPARE(server.desktop.messages.size(), taken ? 0 : 1);
}

// The Help button and F1 each open one help URL, and the URL fragment names the topic: IDH_410 on
// the settings page and IDH_510 on the printer page. The expected order shows two URLs per dialog.
void SetupDialogTest::helpTopics()
{
    Server server(settingsFor({}));
    QVERIFY(server.form->startUp());
    useSources(server, {}, {});
    withDialog([&] { server.form->editSettings(); },
               [](SetupDialog* dialog) {
                   click(dialog, "helpButton");
                   // F1 is a shortcut of the active window.
                   QVERIFY(QTest::qWaitForWindowActive(dialog));
                   QTest::keyClick(child<QLineEdit>(dialog, "hostEdit"), Qt::Key_F1);
               });
    withDialog([&] { server.form->addPrinter(); },
               [](SetupDialog* dialog) {
                   click(dialog, "helpButton");
                   // F1 is a shortcut of the active window.
                   QVERIFY(QTest::qWaitForWindowActive(dialog));
                   QTest::keyClick(child<QLineEdit>(dialog, "printerNameEdit"), Qt::Key_F1);
               });
    QStringList topics;
    for (const QUrl& url : server.desktop.urls)
        topics.append(url.fragment());
    QCOMPARE(topics, QStringList({"IDH_410", "IDH_410", "IDH_510", "IDH_510"}));
}

// The first press of the printer setup button records an empty name. After Down moves the
// available printers combo from Office to Home, the second press records "Home".
void SetupDialogTest::printerSetupUsesChosenPrinter()
{
    Server server(settingsFor({}));
    QVERIFY(server.form->startUp());
    useSources(server, {"Office", "Home"}, {});
    withDialog([&] { server.form->addPrinter(); },
               [](SetupDialog* dialog) {
                   click(dialog, "printerSetupButton");
                   auto* printers = child<QComboBox>(dialog, "availablePrintersCombo");
                   printers->setFocus();
                   QTest::keyClick(printers, Qt::Key_Down);
                   click(dialog, "printerSetupButton");
               });
    // printerSetups records one entry for each press, in the order they happened.
    QCOMPARE(server.desktop.printerSetups, QStringList({"", "Home"}));
}

// Creates the application object and runs every private slot of the fixture in declaration order,
// running each data-driven slot once per row of its _data partner.
QTEST_MAIN(SetupDialogTest)
#include "tst_setupdialog.moc"
