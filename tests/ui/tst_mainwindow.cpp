/*
 * Drives MainWindow through UiTest::Server, which pairs a real ServerCore with a ScriptedDesktop
 * that records boxes, questions, file choices and opened URLs and hands back scripted answers.
 * Each test builds its own server and window on a temporary settings folder, usually calls
 * startUp, then acts through named child widgets and actions, the modal helpers, control messages
 * or signals emitted on the core, and checks the window, the core, the settings file and the
 * desktop's records. Jobs go straight into the core's job list through jobsForTest, followed by a
 * jobsChanged emit where the list must update; printer commands such as /bin/sleep 60 give a job
 * that stays in print until it is cancelled.
 */
#include "JobBuilder.h"
#include "UiTestSupport.h"

#include "spool/SpoolPaths.h"
#include "ui/InfoDialog.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWindow>

#include <algorithm>

using namespace UiTest;

// One private slot per behavior; QTest runs init before each, and every _data slot feeds its rows
// to the slot of the same name.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void controls();
    void menus();
    void menuCommandOpensItsDialog_data();
    void menuCommandOpensItsDialog();
    void menuCommandsWithoutDialog();
    void infoBoxTexts();
    void switches_data();
    void switches();
    void protectModeStopsPrinterCommandsAndClosing();
    void protectModeByControlMessages();
    void closingEndsTheServer();
    void minimize_data();
    void minimize();
    void trayLeftClickShows();
    void trayMenuShowsAndQuits();
    void trayQuitRefusedInProtectMode();
    void endingWithJobs_data();
    void endingWithJobs();
    void altJOpensTheJobMenu();
    void deleteKeyDequeuesTheSelection();
    void helpWithoutBrowserSaysWhereThePageIs_data();
    void helpWithoutBrowserSaysWhereThePageIs();
    void fileChoosersStartAtHomeThenTheLastFolder();
    void trayRetriedUntilThereIsATray();
    void hideSwitchMeansNoTray();
    void controlMessages();
    void brokenStartUpIgnoresMessages();
    void wayOutBroadcastsShow();
    void dequeueRemovesSelectedButNotThePrintingJob();
    void extendedLogOkWritesSettings();
    void extendedLogCancelWritesNothing();
    void saveLogWritesCrLfLines();
    void saveLogAsksBeforeOverwriting();
    void saveLogReportsFailure();
    void helpOpensTopicOfFocusedControl();
    void logPaneTakesBursts();
    void jobsListShowsJobsInOrder();
    void jobStatesShowInListAndTray();
    void cancelPrintingHoldsAndRetryNowPrints();
    void statusBarTellsListenerConnectionsJobsAndProtect();
    void busyPortAtStartShowsOneBoxAndRetriesIntoTheLog();
    void setupToBusyPortKeepsTheOldPortWithOneBox();
    void secondErrorWhileABoxIsOpenGoesToTheLog();
};

namespace {

QAction* action(MainWindow& form, const char* name)
{
    return child<QAction>(&form, name);
}

// Built with job() rather than writeTo, unlike queueJob below.
SpoolJob job(const QByteArray& printer, int number)
{
    return JobBuilder(printer, number).user("alice").job();
}

} // namespace

namespace {

// A job with its files in the spool, queued in the core.
quint64 queueJob(Server& server, const QByteArray& printer, int number)
{
    // writeTo puts the files under the core's spool folder; the title and data give the tooltip
    // lines checked later, e.g. number 1 gives "report 1" and the four bytes of "data" give "Size:
    // 4 bytes".
    const SpoolJob record = JobBuilder(printer, number)
                                .host("client")
                                .user("alice")
                                .title("report " + QByteArray::number(number))
                                .data("data")
                                .writeTo(server.core->spoolDir());
    const quint64 id = server.core->jobsForTest().append(record);
    // The window learns of the new job through this emit.
    emit server.core->jobsChanged();
    return id;
}

QStringList rowTexts(QListWidget* list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts.append(list->item(row)->text());
    return texts;
}

bool rowShows(MainWindow& form, QListWidget* list, int row, JobState state)
{
    // Icons are compared by cacheKey, so the row must carry the very icon stateIcon returns for
    // that state; a row past the end counts as false.
    return row < list->count() &&
           list->item(row)->icon().cacheKey() == form.stateIcon(state).cacheKey();
}

QString trayTip(MainWindow& form)
{
    return child<QSystemTrayIcon>(&form, "trayIcon")->toolTip();
}

// The tray's tool tip of a listening server without clients: its name and its status.
QString listeningTip(Server& server, const QString& jobs)
{
    // For port 5515 and "2 queued" the tip is four lines: Pellmar, Listening on port 5515, 0
    // connections, 2 queued.
    return QStringLiteral("Pellmar\nListening on port %1\n0 connections\n%2")
        .arg(server.core->listeningPort())
        .arg(jobs);
}

} // namespace

void MainWindowTest::init()
{
    // Showing the window sets the application display name and hiding it clears it; resetting it
    // before each test keeps one test's value out of the next.
    QGuiApplication::setApplicationDisplayName(QString());
}

void MainWindowTest::controls()
{
    Server server(settingsFor({"lp cat %d"}));
    MainWindow& form = *server.form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Pellmar"));
    // The central area has a fixed size and the minimum equals the maximum, so the window cannot
    // be resized or maximized.
    QCOMPARE(form.centralWidget()->size(), QSize(444, 325));
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));

    auto* printers = child<QListWidget>(&form, "printersList");
    auto* jobs = child<QListWidget>(&form, "jobsList");
    auto* connections = child<QListWidget>(&form, "connectionsList");
    auto* log = child<QPlainTextEdit>(&form, "logPane");
    // Exact geometry pins the layout; a change to the form has to update these numbers and the
    // position checked after show.
    QCOMPARE(printers->geometry(), QRect(16, 16, 193, 97));
    QCOMPARE(printers->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(printers->toolTip(), QStringLiteral("All lpd printers, double click to set up"));
    QCOMPARE(jobs->selectionMode(), QAbstractItemView::ExtendedSelection);
    QVERIFY(!(connections->focusPolicy() & Qt::TabFocus));
    QVERIFY(log->isReadOnly());
    QCOMPARE(log->lineWrapMode(), QPlainTextEdit::NoWrap);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // The window comes up at a fixed position when shown.
    QCOMPARE(form.pos(), QPoint(303, 197));
    printers->setFocus();
    // Tab goes from printers to jobs to log, passing over the connections list, which takes no tab
    // focus.
    QTest::keyClick(printers, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), jobs);
    QTest::keyClick(jobs, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), log);

    QMap<QString, QWidget*> buddies;
    // Maps each label's text to its buddy so every mnemonic target can be checked; for Connections
    // only the label's presence is checked.
    for (QLabel* label : form.findChildren<QLabel*>())
        buddies.insert(label->text(), label->buddy());
    QCOMPARE(buddies.value("&Printers"), printers);
    QCOMPARE(buddies.value("&Log"), log);
    QCOMPARE(buddies.value("&Jobs"), jobs);
    QVERIFY(buddies.contains("Connections"));
    // The session count starts at 0 before startUp.
    QCOMPARE(child<QLabel>(&form, "sessionCountLabel")->text(), QStringLiteral("0"));
}

void MainWindowTest::menus()
{
    // The menus are read with no printers and without startUp.
    Server server(settingsFor({}));
    QStringList captions;
    // Each top-level caption is followed by its items indented two spaces, so one list compares
    // both the order and the nesting.
    for (QAction* menu : server.form->menuBar()->actions()) {
        captions.append(menu->text());
        for (QAction* item : menu->menu()->actions())
            captions.append("  " + item->text());
    }
    QCOMPARE(captions, QStringList({"&File", "  &Setup", "  &Add Printer", "  &Edit Printer",
                                    "  &Remove Printer", "&Job", "  &Dequeue", "  Add...",
                                    "  &Cancel printing", "  Retry now", "&Help", "  &Contents",
                                    "  &Info", "  &Extended Log"}));
}

void MainWindowTest::menuCommandOpensItsDialog_data()
{
    QTest::addColumn<QByteArray>("actionName");
    QTest::addColumn<QString>("dialog");
    QTest::addRow("Setup") << QByteArray("setupAction") << "setupDialog";
    QTest::addRow("Add Printer") << QByteArray("addPrinterAction") << "setupDialog";
    QTest::addRow("Edit Printer") << QByteArray("editPrinterAction") << "setupDialog";
    QTest::addRow("Info") << QByteArray("infoAction") << "infoDialog";
    QTest::addRow("Extended Log") << QByteArray("extendedLogAction") << "extendedLogDialog";
}

void MainWindowTest::menuCommandOpensItsDialog()
{
    QFETCH(QByteArray, actionName);
    QFETCH(QString, dialog);
    Server server(settingsFor({"lp cat %d"}));
    QVERIFY(server.form->startUp());
    // The settings text is kept to show that opening and rejecting the dialog writes nothing to
    // the file.
    const QByteArray before = server.settingsText();
    const QStringList shown =
        modalsDuring([&] { action(*server.form, actionName.constData())->trigger(); });
    QCOMPARE(shown, QStringList{dialog});
    QCOMPARE(server.settingsText(), before);
}

void MainWindowTest::menuCommandsWithoutDialog()
{
    Server server(settingsFor({"lp cat %d", "other cat %d"}));
    QVERIFY(server.form->startUp());
    MainWindow& form = *server.form;

    // Removes "lp cat %d" with no dialog, leaving only the second printer in the core.
    action(form, "removePrinterAction")->trigger();
    QCOMPARE(server.core->printersSnapshot(), QStringList{"other cat %d"});
    child<QListWidget>(&form, "printersList")->setCurrentRow(0);

    action(form, "addJobAction")->trigger();
    // The open chooser's filter string is checked whole, in order, with ;; between filters.
    QCOMPARE(server.desktop.openFilters,
             QStringList{"printable Files (*.raw *.pdf *.ps *.pcl);;PostScript files (*.ps);;"
                         "PDF files (*.pdf);;raw files (*.raw);;PCL files (*.pcl);;"
                         "all files (*)"});
    // The first file chooser starts in the home folder.
    QCOMPARE(server.desktop.openFolders, QStringList{QDir::homePath()});

    action(form, "contentsAction")->trigger();
    QCOMPARE(server.desktop.urls.size(), 1);
    // Contents opens a local page with no fragment, unlike F1, which adds the focused control's
    // topic.
    QVERIFY(server.desktop.urls.first().isLocalFile());
    QVERIFY(!server.desktop.urls.first().hasFragment());

    // Jobs go into the core's list directly; jobsChanged makes the window rebuild its rows, which
    // QTRY_COMPARE waits for.
    server.core->jobsForTest().append(job("other", 5));
    server.core->jobsForTest().append(job("other", 6));
    emit server.core->jobsChanged();
    auto* jobs = child<QListWidget>(&form, "jobsList");
    QTRY_COMPARE(jobs->count(), 2);
    // Rows keep the order of appending, so row 1 is job 6 and dequeuing it leaves job 5.
    jobs->item(1)->setSelected(true);
    action(form, "dequeueAction")->trigger();
    QCOMPARE(server.core->jobs().count(), 1);
    QCOMPARE(jobs->count(), 1);
    QCOMPARE(jobs->item(0)->text(), QStringLiteral("other alice 5"));
}

void MainWindowTest::infoBoxTexts()
{
    Server server(settingsFor({}));
    QVERIFY(server.form->startUp());
    QString version;
    QString status;
    // Two rounds show the box opens again after OK with the same texts.
    for (int round = 0; round < 2; ++round) {
        QVERIFY(whileModal([&] { server.form->showInfo(); },
                           [&](QWidget* box) {
                               version = child<QLabel>(box, "versionLabel")->text();
                               status = child<QLabel>(box, "serviceStatusLabel")->text();
                               QTest::mouseClick(child<QPushButton>(box, "okButton"),
                                                 Qt::LeftButton);
                           }));
        QCOMPARE(version, QStringLiteral("Version 1.5.6"));
        QCOMPARE(status, QStringLiteral("No Win9X"));
    }
}

void MainWindowTest::switches_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("hide");
    QTest::addColumn<bool>("protect");
    QTest::addRow("none") << QStringList{} << false << false;
    QTest::addRow("open protect") << QStringList{"open", "protect"} << false << true;
    QTest::addRow("hide open") << QStringList{"hide", "open"} << true << false;
    // Switches match only as exact lower-case words: "Hide" and "-protect" set nothing.
    QTest::addRow("capital and dash") << QStringList{"Hide", "-protect"} << false << false;
    // Unknown words are passed over and the switches after them still apply.
    QTest::addRow("other words") << QStringList{"x", "protect", "hide"} << true << true;
}

void MainWindowTest::switches()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, hide);
    QFETCH(bool, protect);
    Server server(settingsFor({}), arguments);
    QVERIFY(server.form->startUp());
    QCOMPARE(server.form->hideFlag(), hide);
    QCOMPARE(server.form->protectFlag(), protect);
    // The service status reads "No Win9X" after a successful start, whatever the switches in these
    // rows.
    QCOMPARE(server.form->serviceStatus(), QStringLiteral("No Win9X"));
}

void MainWindowTest::protectModeStopsPrinterCommandsAndClosing()
{
    // Protect comes from the command line, so it is in force from startUp on.
    Server server(settingsFor({"lp cat %d", "two cat %d"}), {"protect"});
    QVERIFY(server.form->startUp());
    MainWindow& form = *server.form;
    form.show();
    QVERIFY(form.protectFlag());
    // The whole File menu, Extended Log and the close button are off, while Dequeue and Info stay
    // available.
    QVERIFY(!child<QMenu>(&form, "fileMenu")->menuAction()->isEnabled());
    QVERIFY(!action(form, "extendedLogAction")->isEnabled());
    QVERIFY(!(form.windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(action(form, "dequeueAction")->isEnabled());
    QVERIFY(action(form, "infoAction")->isEnabled());

    // Each printer and settings command is called directly, around the disabled menu, and Return
    // on the printers list is tried too; none may open a dialog.
    const QStringList opened = modalsDuring([&] {
        form.editSettings();
        form.addPrinter();
        form.editSelectedPrinter();
        auto* printers = child<QListWidget>(&form, "printersList");
        QTest::keyClick(printers, Qt::Key_Return);
        form.removeSelectedPrinter();
    });
    QVERIFY(opened.isEmpty());
    // Both printers remain, so remove did nothing either.
    QCOMPARE(server.core->printersSnapshot().size(), 2);

    // The window manager's close (its button or Alt+F4) is refused.
    QSignalSpy ended(&form, &MainWindow::endRequested);
    // windowManagerClose sends a spontaneous close event as the window manager would; the window
    // must ignore it and stay up without asking to end.
    QVERIFY(!windowManagerClose(&form));
    QVERIFY(form.isVisible());
    QCOMPARE(ended.count(), 0);

    // Still working: Info and Contents.
    QCOMPARE(modalsDuring([&] { action(form, "infoAction")->trigger(); }),
             QStringList{"infoDialog"});
    action(form, "contentsAction")->trigger();
    QCOMPARE(server.desktop.urls.size(), 1);
}

void MainWindowTest::protectModeByControlMessages()
{
    Server server(settingsFor({"lp cat %d"}));
    QVERIFY(server.form->startUp());
    MainWindow& form = *server.form;
    auto* fileMenu = child<QMenu>(&form, "fileMenu");
    // A second lpdprot followed by one lpduprot turns protect off, so the messages set the state
    // rather than counting up and down.
    form.handleControlMessage("lpdprot");
    QVERIFY(form.protectFlag());
    QVERIFY(!fileMenu->menuAction()->isEnabled());
    form.handleControlMessage("lpdprot");
    form.handleControlMessage("lpduprot");
    QVERIFY(!form.protectFlag());
    QVERIFY(fileMenu->menuAction()->isEnabled());
    QVERIFY(action(form, "extendedLogAction")->isEnabled());
    QVERIFY(form.windowFlags() & Qt::WindowCloseButtonHint);
    // With protect off, the setup dialog opens again.
    QCOMPARE(modalsDuring([&] { form.editSettings(); }), QStringList{"setupDialog"});
}

void MainWindowTest::closingEndsTheServer()
{
    Server server(settingsFor({}));
    QVERIFY(server.form->startUp());
    MainWindow& form = *server.form;
    form.show();
    // The display name is set while the window shows and cleared once it closes.
    QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("Pellmar"));
    QSignalSpy ended(&form, &MainWindow::endRequested);
    // A window manager close and a close of the native window each emit endRequested once.
    QVERIFY(windowManagerClose(&form));
    QCOMPARE(ended.count(), 1);
    form.show();
    form.windowHandle()->close();
    QCOMPARE(ended.count(), 2);
    QVERIFY(!form.isVisible());
    QCOMPARE(QGuiApplication::applicationDisplayName(), QString());
}

void MainWindowTest::minimize_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("trayAvailable");
    QTest::addColumn<bool>("hides");
    QTest::addRow("tray icon shown") << QStringList{} << true << true;
    QTest::addRow("desktop without tray") << QStringList{} << false << false;
    // With the hide switch, minimizing leaves a visible minimized window even though a tray
    // exists.
    QTest::addRow("hide switch") << QStringList{"hide"} << true << false;
}

void MainWindowTest::minimize()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, trayAvailable);
    QFETCH(bool, hides);
    Server server(settingsFor({}), arguments);
    server.desktop.tray = trayAvailable;
    QVERIFY(server.form->startUp());
    MainWindow& form = *server.form;
    form.show();
    QSignalSpy ended(&form, &MainWindow::endRequested);
    // Minimizing hides the window only when the tray icon is up; otherwise it stays a visible
    // minimized window, and in no row does it end the server.
    form.setWindowState(Qt::WindowMinimized);
    QCOMPARE(form.isVisible(), !hides);
    QCOMPARE(form.isMinimized(), !hides);
    QCOMPARE(QGuiApplication::applicationDisplayName(),
             hides ? QString() : QStringLiteral("Pellmar"));
    QCOMPARE(ended.count(), 0);
    // lpdshow restores the window from either state.
    form.handleControlMessage("lpdshow");
    QVERIFY(form.isVisible());
    QVERIFY(!form.isMinimized());
}

void MainWindowTest::trayLeftClickShows()
{
    Server server(settingsFor({}));
    server.desktop.tray = true;
    // With a tray available, startUp puts up the tray icon with the listening tip and leaves the
    // window hidden.
    QVERIFY(server.form->startUp());
    MainWindow& form = *server.form;
    auto* tray = form.findChild<QSystemTrayIcon*>();
    QVERIFY(tray->isVisible());
    QCOMPARE(tray->toolTip(), listeningTip(server, "No jobs"));
    QVERIFY(!tray->icon().isNull());
    QVERIFY(!form.isVisible());
    QCOMPARE(QGuiApplication::applicationDisplayName(), QString());

    // Context, double and middle clicks leave the window hidden; only Trigger, the single click,
    // shows it below.
    for (auto reason :
         {QSystemTrayIcon::Context, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick})
        emit tray->activated(reason);
    QVERIFY(!form.isVisible());
    emit tray->activated(QSystemTrayIcon::Trigger);
    QVERIFY(form.isVisible());
    QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("Pellmar"));
}

void MainWindowTest::trayMenuShowsAndQuits()
{
    Server server(settingsFor({}));
    server.desktop.tray = true;
    QVERIFY(server.form->startUp());
    MainWindow& form = *server.form;
    // The tray menu holds Show and Quit, in that order.
    QMenu* menu = form.findChild<QSystemTrayIcon*>()->contextMenu();
    QVERIFY(menu);
    QStringList captions;
    for (QAction* item : menu->actions())
        captions.append(item->text());
    QCOMPARE(captions, QStringList({"&Show", "&Quit"}));

    QSignalSpy ended(&form, &MainWindow::endRequested);
    child<QAction>(menu, "trayShowAction")->trigger();
    QVERIFY(form.isVisible());
    QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("Pellmar"));
    QCOMPARE(ended.count(), 0);
    // Quit ends the server and hides the window.
    child<QAction>(menu, "trayQuitAction")->trigger();
    QCOMPARE(ended.count(), 1);
    QVERIFY(!form.isVisible());
}

void MainWindowTest::trayQuitRefusedInProtectMode()
{
    Server server(settingsFor({}), {"protect"});
    server.desktop.tray = true;
    QVERIFY(server.form->startUp());
    MainWindow& form = *server.form;
    QMenu* menu = form.findChild<QSystemTrayIcon*>()->contextMenu();
    auto* quit = child<QAction>(menu, "trayQuitAction");
    // In protect mode the tray's Quit is disabled and a direct quit() call is refused too, while
    // Show stays enabled.
    QVERIFY(!quit->isEnabled());
    QVERIFY(child<QAction>(menu, "trayShowAction")->isEnabled());
    QSignalSpy ended(&form, &MainWindow::endRequested);
    form.quit();
    QCOMPARE(ended.count(), 0);

    // lpduprot turns Quit back on, and it then ends the server.
    form.handleControlMessage("lpduprot");
    QVERIFY(quit->isEnabled());
    quit->trigger();
    QCOMPARE(ended.count(), 1);
}

void MainWindowTest::endingWithJobs_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("printing");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("ends");
    // Each way of ending runs with queued jobs only and with one job printing, the question
    // answered no or yes.
    for (const QString way : {"close button", "tray Quit"}) {
        QTest::addRow("%s, queued jobs only", qPrintable(way)) << way << false << false << true;
        QTest::addRow("%s, printing, stay", qPrintable(way)) << way << true << false << false;
        QTest::addRow("%s, printing, quit", qPrintable(way)) << way << true << true << true;
    }
}

void MainWindowTest::endingWithJobs()
{
    QFETCH(QString, way);
    QFETCH(bool, printing);
    QFETCH(bool, answer);
    QFETCH(bool, ends);
    Server server(settingsFor({"lp cat %d"}));
    server.desktop.tray = true;
    server.desktop.questionAnswer = answer;
    QVERIFY(server.form->startUp());
    MainWindow& form = *server.form;
    for (int number : {1, 2})
        server.core->jobsForTest().append(job("lp", number));
    // Entry 0 is put in the printing state, which is what makes the window ask.
    if (printing)
        QVERIFY(server.core->jobsForTest().beginPrinting(0));
    form.show();

    QSignalSpy ended(&form, &MainWindow::endRequested);
    if (way == "close button")
        windowManagerClose(&form);
    else
        child<QAction>(&form, "trayQuitAction")->trigger();

    // One question when a job prints; queued jobs alone end without asking.
    QCOMPARE(server.desktop.questions.size(), printing ? 1 : 0);
    if (printing) {
        const QString question = server.desktop.questions.first();
        // The text is checked in parts: it must open with the question and mention printing again
        // at the next start.
        QVERIFY2(question.startsWith("A job is printing. Quit anyway?"), qPrintable(question));
        QVERIFY2(question.contains("printed again") && question.contains("next start"),
                 qPrintable(question));
    }
    QCOMPARE(ended.count(), ends ? 1 : 0);
    // The window manager hides the window itself; the tray's Quit closes it.
    if (way == "tray Quit")
        QCOMPARE(form.isVisible(), !ends);
    // Ending never takes a job from the spool.
    QCOMPARE(server.core->jobs().count(), 2);
}

void MainWindowTest::altJOpensTheJobMenu()
{
    Server server(settingsFor({"lp cat %d"}));
    QVERIFY(server.form->startUp());
    MainWindow& form = *server.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* printers = child<QListWidget>(&form, "printersList");
    auto* jobs = child<QListWidget>(&form, "jobsList");
    auto* jobMenu = child<QMenu>(&form, "jobMenu");
    // Focus starts on the printers list; each later press starts from wherever focus is then.
    printers->setFocus();
    // The shortcut map takes turns between two owners of one key: every turn must open it.
    for (int press = 1; press <= 3; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_J, Qt::AltModifier);
        QTRY_VERIFY2(jobMenu->isVisible(), qPrintable(QString::number(press)));
        // Alt+J opens the menu and does not move focus to the jobs list through the &Jobs label
        // checked below.
        QVERIFY(QApplication::focusWidget() != jobs);
        jobMenu->close();
        // The menu is closed and its closing awaited before the next press.
        QTRY_VERIFY(!jobMenu->isVisible());
    }
    QLabel* label = nullptr;
    for (QLabel* candidate : form.findChildren<QLabel*>())
        if (candidate->buddy() == jobs)
            label = candidate;
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("&Jobs"));
}

void MainWindowTest::deleteKeyDequeuesTheSelection()
{
    Server server(settingsFor({"lp cat %d"}));
    QVERIFY(server.form->startUp());
    MainWindow& form = *server.form;
    for (int number : {1, 2, 3})
        server.core->jobsForTest().append(job("lp", number));
    emit server.core->jobsChanged();
    auto* jobs = child<QListWidget>(&form, "jobsList");
    QTRY_COMPARE(jobs->count(), 3);
    // The first job is put in print once the list shows all three rows.
    QVERIFY(server.core->jobsForTest().beginPrinting(0));
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    jobs->setFocus();
    // A click on row 0 and a Ctrl+click on row 1 select both, the printing job among them.
    QTest::mouseClick(jobs->viewport(), Qt::LeftButton, {},
                      jobs->visualItemRect(jobs->item(0)).center());
    QTest::mouseClick(jobs->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      jobs->visualItemRect(jobs->item(1)).center());
    QCOMPARE(jobs->selectedItems().size(), 2);

    // Delete elsewhere is not a Dequeue.
    auto* printers = child<QListWidget>(&form, "printersList");
    printers->setFocus();
    // Delete with focus on the printers list takes no job.
    QTest::keyClick(printers, Qt::Key_Delete);
    QCOMPARE(server.core->jobs().count(), 3);

    jobs->setFocus();
    // Delete on the jobs list dequeues the selection: job 2 goes and job 1 stays.
    QTest::keyClick(jobs, Qt::Key_Delete);
    QStringList keys;
    for (int row = 0; row < jobs->count(); ++row)
        keys.append(jobs->item(row)->text());
    // The job in print stays, as with Job > Dequeue.
    QCOMPARE(keys, QStringList({"lp alice 1", "lp alice 3"}));
    QCOMPARE(server.core->jobs().count(), 2);
}

void MainWindowTest::helpWithoutBrowserSaysWhereThePageIs_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addRow("Help > Contents") << QByteArray("contents");
    QTest::addRow("F1") << QByteArray("F1");
    QTest::addRow("Setup's Help button") << QByteArray("setup");
}

void MainWindowTest::helpWithoutBrowserSaysWhereThePageIs()
{
    QFETCH(QByteArray, command);
    Server server(settingsFor({"lp cat %d"}));
    // A non-empty urlFailure makes the scripted browser report this reason for every page.
    server.desktop.urlFailure = "no browser was found";
    QVERIFY(server.form->startUp());
    MainWindow& form = *server.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Three routes to help: the menu command, F1 on a focused control, and the setup dialog's Help
    // button, after which Escape closes the dialog.
    if (command == "contents") {
        action(form, "contentsAction")->trigger();
    } else if (command == "F1") {
        child<QListWidget>(&form, "printersList")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
    } else {
        QVERIFY(whileModal([&] { form.editSettings(); },
                           [](QWidget* dialog) {
                               QTest::mouseClick(child<QPushButton>(dialog, "helpButton"),
                                                 Qt::LeftButton);
                               QTest::keyClick(dialog, Qt::Key_Escape);
                           }));
    }
    // Each route opens one URL to an existing local file, and a single Help box names both that
    // file and the browser's reason.
    QCOMPARE(server.desktop.urls.size(), 1);
    const QString path = server.desktop.urls.first().toLocalFile();
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(server.desktop.messages.size(), 1);
    const ScriptedDesktop::Message box = server.desktop.messages.first();
    QCOMPARE(box.caption, QStringLiteral("Help"));
    QVERIFY2(box.text.contains(path), qPrintable(box.text));
    QVERIFY2(box.text.contains("no browser was found"), qPrintable(box.text));
}

void MainWindowTest::fileChoosersStartAtHomeThenTheLastFolder()
{
    Server server(settingsFor({"lp cat %d"}));
    QVERIFY(server.form->startUp());
    MainWindow& form = *server.form;
    // The first Add... starts at home.
    action(form, "addJobAction")->trigger();
    QCOMPARE(server.desktop.openFolders, QStringList{QDir::homePath()});

    QVERIFY(QDir(server.dir.path()).mkpath("logs"));
    const QString logs = server.dir.filePath("logs");
    // One save answer is queued, so the second and third clicks get an empty name, as from a
    // cancelled chooser.
    server.desktop.saveAnswers = {logs + "/first.txt"};
    QVERIFY(whileModal([&] { form.editLogOptions(); },
                       [](QWidget* dialog) {
                           auto* save = child<QPushButton>(dialog, "saveLogButton");
                           QTest::mouseClick(save, Qt::LeftButton);
                           // Cancelled: the folder stays the one last used.
                           QTest::mouseClick(save, Qt::LeftButton);
                           QTest::mouseClick(save, Qt::LeftButton);
                           QTest::keyClick(dialog, Qt::Key_Escape);
                       }));
    // The save chooser starts at home, then at the folder of the last saved file, and a cancel
    // keeps that folder.
    QCOMPARE(server.desktop.saveFolders, QStringList({QDir::homePath(), logs, logs}));
    QVERIFY(QFileInfo::exists(logs + "/first.txt"));
    action(form, "addJobAction")->trigger();
    // The open chooser for jobs still starts at home; the log saves do not move it.
    QCOMPARE(server.desktop.openFolders.last(), QDir::homePath());
}

void MainWindowTest::trayRetriedUntilThereIsATray()
{
    Server server(settingsFor({}));
    QVERIFY(server.form->startUp());
    MainWindow& form = *server.form;
    auto* tray = form.findChild<QSystemTrayIcon*>();
    // trayRetryTimer runs every 5000 ms while no tray is available; the test calls retryTrayIcon
    // directly instead of waiting for it.
    auto* timer2 = child<QTimer>(&form, "trayRetryTimer");
    QVERIFY(!tray->isVisible());
    QVERIFY(timer2->isActive());
    QCOMPARE(timer2->interval(), 5000);
    form.retryTrayIcon();
    // Still no tray: the timer stays active.
    QVERIFY(timer2->isActive());

    server.desktop.tray = true;
    form.retryTrayIcon();
    QVERIFY(tray->isVisible());
    QVERIFY(!timer2->isActive());

    // The tray goes away and comes back: the icon is added anew.
    server.desktop.tray = false;
    // watchTray sees the tray gone, hides the icon and starts the retry timer again.
    form.watchTray();
    QVERIFY(!tray->isVisible());
    QVERIFY(timer2->isActive());
    server.desktop.tray = true;
    form.retryTrayIcon();
    QVERIFY(tray->isVisible());
    QVERIFY(!timer2->isActive());
}

void MainWindowTest::hideSwitchMeansNoTray()
{
    Server server(settingsFor({}), {"hide"});
    server.desktop.tray = true;
    QVERIFY(server.form->startUp());
    // With the hide switch there is no tray icon and no retry timer even with a tray available,
    // yet lpdshow still shows the window.
    QVERIFY(!server.form->findChild<QSystemTrayIcon*>()->isVisible());
    QVERIFY(!child<QTimer>(server.form.get(), "trayRetryTimer")->isActive());
    server.form->handleControlMessage("lpdshow");
    QVERIFY(server.form->isVisible());
}

void MainWindowTest::controlMessages()
{
    Server server(settingsFor({}));
    QStringList sent;
    // The broadcast is replaced before startUp so the test receives every name the window sends.
    server.form->setBroadcast([&sent](const QString& name) { sent.append(name); });
    QVERIFY(server.form->startUp());
    MainWindow& form = *server.form;
    form.handleControlMessage("lpdshow");
    QVERIFY(form.isVisible());
    form.hide();

    QSignalSpy ended(&form, &MainWindow::endRequested);
    // lpddown broadcasts lpdshow once and shows this window; endRequested comes only after the
    // call returns, so the spy waits for it.
    form.handleControlMessage("lpddown");
    QCOMPARE(sent, QStringList{"lpdshow"});
    QVERIFY(form.isVisible());
    QVERIFY(ended.wait(1000));
    // An unknown name is ignored and broadcasts nothing.
    form.handleControlMessage("somethingelse");
    QCOMPARE(sent, QStringList{"lpdshow"});
}

void MainWindowTest::brokenStartUpIgnoresMessages()
{
    // Holding the port makes startUp fail with a single Error box.
    QTcpServer occupier;
    QVERIFY(occupier.listen(QHostAddress::AnyIPv4));
    ServerSettings taken;
    taken.port = QString::number(occupier.serverPort());
    Server server(taken, {"protect"});
    QVERIFY(!server.form->startUp());
    QCOMPARE(server.desktop.messages.size(), 1);
    QCOMPARE(server.desktop.messages.first().caption, QStringLiteral("Error"));
    // The protect switch is not applied after a failed start, and the service status stays empty.
    QVERIFY(!server.form->protectFlag());
    QCOMPARE(server.form->serviceStatus(), QString());
    // After a failed start no control message shows the window or turns protect on.
    for (const char* name : {"lpdshow", "lpdprot", "lpddown"})
        server.form->handleControlMessage(QLatin1String(name));
    QVERIFY(!server.form->isVisible());
    QVERIFY(!server.form->protectFlag());
}

void MainWindowTest::wayOutBroadcastsShow()
{
    Server server(settingsFor({}));
    server.desktop.tray = true;
    QStringList sent;
    server.form->setBroadcast([&sent](const QString& name) { sent.append(name); });
    QVERIFY(server.form->startUp());
    auto* tray = server.form->findChild<QSystemTrayIcon*>();
    QVERIFY(tray->isVisible());
    // shutDown takes the tray icon away and broadcasts lpdshow once.
    server.form->shutDown();
    QVERIFY(!tray->isVisible());
    QCOMPARE(sent, QStringList{"lpdshow"});
}

void MainWindowTest::dequeueRemovesSelectedButNotThePrintingJob()
{
    Server server(settingsFor({"lp cat %d"}));
    QVERIFY(server.form->startUp());
    const QByteArray spool = QFile::encodeName(server.core->spoolDir());
    // The printer's spool folder is made before the jobs' files are written.
    QVERIFY(QDir().mkpath(server.core->spoolDir() + "/lp"));
    JobList& jobs = server.core->jobsForTest();
    for (int number : {1, 2, 3, 4})
        jobs.append(JobBuilder("lp", number).user("alice").writeTo(server.core->spoolDir()));
    emit server.core->jobsChanged();
    auto* list = child<QListWidget>(server.form.get(), "jobsList");
    QTRY_COMPARE(list->count(), 4);
    QVERIFY(jobs.beginPrinting(0));
    // Rows 0 and 2 are selected; row 0 is the printing job.
    for (int row : {0, 2})
        list->item(row)->setSelected(true);

    server.form->dequeueSelectedJobs();

    QStringList keys;
    for (int row = 0; row < list->count(); ++row)
        keys.append(list->item(row)->text());
    // Job 3 leaves the list and the core, while job 1 stays because it is printing.
    QCOMPARE(keys, QStringList({"lp alice 1", "lp alice 2", "lp alice 4"}));
    QCOMPARE(jobs.count(), 3);
    // The job file names are as JobBuilder writes them, checked for jobs 1, 3 and 4.
    QVERIFY(SpoolPaths::exists(SpoolPaths::jobFile(spool, "lp", "cfA001host")));
    QVERIFY(SpoolPaths::exists(SpoolPaths::jobFile(spool, "lp", "dfA001host")));
    QVERIFY(!SpoolPaths::exists(SpoolPaths::jobFile(spool, "lp", "cfA003host")));
    QVERIFY(!SpoolPaths::exists(SpoolPaths::jobFile(spool, "lp", "dfA003host")));
    // Job 4 was not selected, so its data file is still there.
    QVERIFY(SpoolPaths::exists(SpoolPaths::jobFile(spool, "lp", "dfA004host")));
}

void MainWindowTest::extendedLogOkWritesSettings()
{
    Server server(settingsFor({}));
    QVERIFY(server.form->startUp());
    QVERIFY(whileModal([&] { server.form->editLogOptions(); },
                       [](QWidget* dialog) {
                           auto* standard = child<QCheckBox>(dialog, "standardBox");
                           // The standard box shows checked and cannot be changed.
                           QVERIFY(standard->isChecked());
                           QVERIFY(!standard->isEnabled());
                           clickBox(child<QCheckBox>(dialog, "connectingBox"));
                           clickBox(child<QCheckBox>(dialog, "printingBox"));
                           QTest::mouseClick(child<QPushButton>(dialog, "okButton"),
                                             Qt::LeftButton);
                       }));
    // Clicking connecting and printing gives LogSwitches{true, false, true}; the core turns
    // Printing logging on at once and the file holds the LOGGING entry expected for it.
    QCOMPARE(server.core->settings().logging, (LogSwitches{true, false, true}));
    QVERIFY(server.core->log().isOn(LogCategory::Printing));
    QVERIFY(server.settingsText().contains("LOGGING\r\n5\r\n"));

    // OK without a change writes the file again.
    QVERIFY(QFile::remove(server.settingsPath()));
    // With the file removed, OK on unchanged boxes must write it again with the same entry.
    QVERIFY(whileModal([&] { server.form->editLogOptions(); },
                       [](QWidget* dialog) {
                           QVERIFY(child<QCheckBox>(dialog, "connectingBox")->isChecked());
                           QTest::mouseClick(child<QPushButton>(dialog, "okButton"),
                                             Qt::LeftButton);
                       }));
    QVERIFY(server.settingsText().contains("LOGGING\r\n5\r\n"));
}

void MainWindowTest::extendedLogCancelWritesNothing()
{
    Server server(settingsFor({}));
    QVERIFY(server.form->startUp());
    // The file is removed first, so any write would show up as a new file.
    QVERIFY(QFile::remove(server.settingsPath()));
    QVERIFY(whileModal([&] { server.form->editLogOptions(); },
                       [](QWidget* dialog) {
                           // A box is changed and Escape cancels: the core's switches stay at
                           // their defaults and no file appears.
                           clickBox(child<QCheckBox>(dialog, "receivedDataBox"));
                           QTest::keyClick(dialog, Qt::Key_Escape);
                       }));
    QCOMPARE(server.core->settings().logging, LogSwitches{});
    QVERIFY(!QFile::exists(server.settingsPath()));
}

void MainWindowTest::saveLogWritesCrLfLines()
{
    Server server(settingsFor({}));
    // Lines are appended before the dialog opens; saving the log needs no startUp.
    server.core->log().append("first line");
    server.core->log().append("second line");
    const QString name = server.dir.filePath("saved");
    // The chooser answers a name without an extension, and the log is written to that name plus
    // ".txt".
    server.desktop.saveAnswers = {name};
    QVERIFY(whileModal(
        [&] { server.form->editLogOptions(); },
        [](QWidget* dialog) {
            QTest::mouseClick(child<QPushButton>(dialog, "saveLogButton"), Qt::LeftButton);
            // Saving keeps the dialog open, and its Cancel afterwards still discards the box
            // change made after the save.
            QVERIFY(dialog->isVisible());
            clickBox(child<QCheckBox>(dialog, "connectingBox"));
            QTest::mouseClick(child<QPushButton>(dialog, "cancelButton"), Qt::LeftButton);
        }));
    QFile saved(name + ".txt");
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // Each log line ends in CR LF in the file.
    QCOMPARE(saved.readAll(), QByteArray("first line\r\nsecond line\r\n"));
    QCOMPARE(server.core->settings().logging, LogSwitches{});
    // No question, since no file by that name existed.
    QVERIFY(server.desktop.questions.isEmpty());
}

void MainWindowTest::saveLogAsksBeforeOverwriting()
{
    Server server(settingsFor({}));
    server.core->log().append("new");
    const QString name = server.dir.filePath("log.txt");
    QFile old(name);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    server.desktop.questionAnswer = false;
    // The same existing name is answered twice; the first overwrite question gets no, the second
    // yes.
    server.desktop.saveAnswers = {name, name};
    QVERIFY(whileModal(
        [&] { server.form->editLogOptions(); },
        [&server](QWidget* dialog) {
            QTest::mouseClick(child<QPushButton>(dialog, "saveLogButton"), Qt::LeftButton);
            server.desktop.questionAnswer = true;
            QTest::mouseClick(child<QPushButton>(dialog, "saveLogButton"), Qt::LeftButton);
            QTest::keyClick(dialog, Qt::Key_Escape);
        }));
    QCOMPARE(server.desktop.questions.size(), 2);
    QVERIFY(old.open(QIODevice::ReadOnly));
    // Only the second save replaced "old", with the log's one line.
    QCOMPARE(old.readAll(), QByteArray("new\r\n"));
}

void MainWindowTest::saveLogReportsFailure()
{
    Server server(settingsFor({}));
    // A name inside folders that do not exist makes the write fail.
    server.desktop.saveAnswers = {server.dir.filePath("missing/folder/log.txt")};
    QVERIFY(whileModal([&] { server.form->editLogOptions(); },
                       [](QWidget* dialog) {
                           QTest::mouseClick(child<QPushButton>(dialog, "saveLogButton"),
                                             Qt::LeftButton);
                           QVERIFY(dialog->isVisible());
                           QTest::keyClick(dialog, Qt::Key_Escape);
                       }));
    QCOMPARE(server.desktop.messages.size(), 1);
    QCOMPARE(server.desktop.messages.first().icon, QMessageBox::Critical);
    const QString text = server.desktop.messages.first().text;
    QVERIFY2(text.contains(server.dir.filePath("missing/folder/log.txt")), qPrintable(text));
    // The box shows the path and the system's reason for the failure.
    QVERIFY2(text.contains("No such file or directory"), qPrintable(text));
}

void MainWindowTest::helpOpensTopicOfFocusedControl()
{
    Server server(settingsFor({"lp cat %d"}));
    QVERIFY(server.form->startUp());
    MainWindow& form = *server.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* printers = child<QListWidget>(&form, "printersList");
    printers->setFocus();
    // F1 puts the focused control's topic in the URL fragment: IDH_510 for the printers list,
    // main-window for the jobs list.
    QTest::keyClick(printers, Qt::Key_F1);
    auto* jobs = child<QListWidget>(&form, "jobsList");
    jobs->setFocus();
    QTest::keyClick(jobs, Qt::Key_F1);
    QCOMPARE(server.desktop.urls.size(), 2);
    QCOMPARE(server.desktop.urls.at(0).fragment(), QStringLiteral("IDH_510"));
    QCOMPARE(server.desktop.urls.at(1).fragment(), QStringLiteral("main-window"));

    // The page behind the URL must hold the anchors that these and other controls point to.
    QFile page(server.desktop.urls.at(0).toLocalFile());
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QByteArray html = page.readAll();
    for (const char* anchor : {"id=\"IDH_410\"", "id=\"IDH_510\"", "id=\"main-window\""})
        QVERIFY2(html.contains(anchor), anchor);
}

void MainWindowTest::logPaneTakesBursts()
{
    Server server(settingsFor({}));
    auto* pane = child<QPlainTextEdit>(server.form.get(), "logPane");
    // The pane may start with one empty block; the first line then fills it instead of adding one,
    // so with before 1 the pane ends with 5000 blocks.
    const int before = pane->blockCount();
    // 5000 lines in one burst must all reach the pane, in order, once events run.
    for (int i = 0; i < 5000; ++i)
        server.core->log().append("line " + QByteArray::number(i));
    QTRY_VERIFY(pane->toPlainText().endsWith(QStringLiteral("line 4999")));
    QCOMPARE(pane->blockCount(), before + 5000 - (before == 1 ? 1 : 0));
}

void MainWindowTest::jobsListShowsJobsInOrder()
{
    Server server(settingsFor({}));
    // Jobs appended as 7, 3, 5 keep that order; they are not sorted by number.
    for (int number : {7, 3, 5})
        server.core->jobsForTest().append(job("lp", number));
    // A hundred change signals in a row still give three rows, not duplicates.
    for (int i = 0; i < 100; ++i)
        emit server.core->jobsChanged();
    auto* list = child<QListWidget>(server.form.get(), "jobsList");
    QTRY_COMPARE(list->count(), 3);
    QCOMPARE(list->item(0)->text(), QStringLiteral("lp alice 7"));
    QCOMPARE(list->item(2)->text(), QStringLiteral("lp alice 5"));
}

void MainWindowTest::jobStatesShowInListAndTray()
{
    // bad's command exits with code 1, lp's sleeps for a minute so its job stays in print, and
    // ok's succeeds at once.
    Server server(settingsFor({"bad /bin/false %d", "lp /bin/sleep 60", "ok /bin/true"}));
    MainWindow& form = *server.form;
    QVERIFY(form.startUp());
    auto* list = child<QListWidget>(&form, "jobsList");
    QCOMPARE(trayTip(form), listeningTip(server, "No jobs"));
    queueJob(server, "bad", 1);
    queueJob(server, "ok", 2);
    queueJob(server, "lp", 3);
    queueJob(server, "lp", 4);
    QTRY_COMPARE(list->count(), 4);
    for (int row = 0; row < 4; ++row)
        QVERIFY(rowShows(form, list, row, JobState::Queued));
    // Before the driver runs, all four jobs are queued and the tray tip says so.
    QCOMPARE(trayTip(form), listeningTip(server, "4 queued"));
    const QStringList tip = list->item(0)->toolTip().split('\n');
    // The tooltip's first five lines are fixed; the sixth holds the receive time, which varies.
    QCOMPARE(tip.mid(0, 5), (QStringList{"State: queued", "Title: report 1", "User: alice",
                                         "Host: client", "Size: 4 bytes"}));
    QVERIFY(tip.at(5).startsWith("Received: "));
    QCOMPARE(tip.size(), 6);

    // One manual tick starts a pass: ok's job prints and leaves, bad's fails and waits for a
    // retry, lp's first job starts printing and its second stays queued.
    server.core->driverTick();
    // The printed job leaves the list while the pass still runs.
    QTRY_COMPARE(rowTexts(list), (QStringList{"bad alice 1", "lp alice 3", "lp alice 4"}));
    QTRY_VERIFY(rowShows(form, list, 1, JobState::Printing));
    // A single worker runs the printing command.
    QCOMPARE(server.core->runningWorkers(), 1);
    QVERIFY(rowShows(form, list, 0, JobState::Waiting));
    QVERIFY(rowShows(form, list, 2, JobState::Queued));
    QVERIFY(list->item(0)->toolTip().startsWith(
        "State: waiting after failure (attempts: 1, next try "));
    QVERIFY(list->item(0)->toolTip().endsWith("\nLast failure: exit code 1"));
    QVERIFY(list->item(1)->toolTip().startsWith("State: printing since "));
    QVERIFY(list->item(2)->toolTip().startsWith("State: queued\n"));
    QCOMPARE(trayTip(form), listeningTip(server, "1 queued, 1 printing, 1 waiting"));

    // Dequeue cannot take the job in print, and says so.
    list->item(1)->setSelected(true);
    form.dequeueSelectedJobs();
    QCOMPARE(rowTexts(list), (QStringList{"bad alice 1", "lp alice 3", "lp alice 4"}));
    QCOMPARE(server.desktop.messages.size(), 1);
    // Dequeuing the printing job is refused with a box that names it.
    QVERIFY(server.desktop.messages.front().text.startsWith("lp alice 3 is printing"));

    // Cancelling job 3 lets the driver move on to job 4, which is cancelled too; waitForWorker
    // then waits for the worker before the test returns.
    QTRY_VERIFY(server.core->cancelPrinting());
    QTRY_VERIFY(server.core->jobs().printingEntry() &&
                server.core->jobs().printingEntry()->key == "lp alice 4");
    QTRY_VERIFY(server.core->cancelPrinting());
    server.core->waitForWorker();
}

void MainWindowTest::cancelPrintingHoldsAndRetryNowPrints()
{
    Server server(settingsFor({"lp /bin/sleep 60"}));
    MainWindow& form = *server.form;
    QVERIFY(form.startUp());
    auto* list = child<QListWidget>(&form, "jobsList");
    QAction* cancel = action(form, "cancelPrintingAction");
    QAction* retry = action(form, "retryNowAction");
    // Both commands sit in the Job menu with these captions.
    QCOMPARE(cancel->text(), QStringLiteral("&Cancel printing"));
    QCOMPARE(retry->text(), QStringLiteral("Retry now"));
    QCOMPARE(cancel->parent()->objectName(), QStringLiteral("jobMenu"));
    QCOMPARE(retry->parent()->objectName(), QStringLiteral("jobMenu"));
    queueJob(server, "lp", 1);
    server.core->driverTick();
    QTRY_VERIFY(rowShows(form, list, 0, JobState::Printing));

    // Protect mode leaves the Job menu alone.
    server.form->handleControlMessage("lpdprot");
    QVERIFY(form.protectFlag());
    // The command may still be starting: the operator tries until the job leaves its print.
    const auto cancelTaken = [&] {
        cancel->trigger();
        // entries().front() is the only job; any state other than Printing means the cancel took.
        return server.core->jobs().entries().front().state() != JobState::Printing;
    };
    QTRY_VERIFY(cancelTaken());
    server.core->waitForWorker();
    QTRY_VERIFY(rowShows(form, list, 0, JobState::Held));
    QVERIFY(list->item(0)->toolTip().startsWith("State: held"));
    // The cancelled job is held, with signal 15 recorded as its last failure.
    QVERIFY(list->item(0)->toolTip().endsWith("\nLast failure: signal 15"));
    // Protect adds a Protected line to the tray tip.
    QCOMPARE(trayTip(form), listeningTip(server, "1 held") + "\nProtected");

    list->item(0)->setSelected(true);
    // Retry now on the selected held job starts a worker at once, without a driver tick.
    retry->trigger();
    QCOMPARE(server.core->runningWorkers(), 1);
    QTRY_VERIFY(rowShows(form, list, 0, JobState::Printing));
    QCOMPARE(trayTip(form), listeningTip(server, "1 printing") + "\nProtected");
    QTRY_VERIFY(server.core->cancelPrinting());
    server.core->waitForWorker();
}

namespace {

QString statusText(MainWindow& form, const char* name)
{
    return child<QLabel>(&form, name)->text();
}

} // namespace

void MainWindowTest::statusBarTellsListenerConnectionsJobsAndProtect()
{
    Server server(settingsFor({"lp /bin/sleep 60"}));
    MainWindow& form = *server.form;
    // Before startUp the status bar reads Not listening.
    QCOMPARE(statusText(form, "listenStatus"), QStringLiteral("Not listening"));
    QVERIFY(form.startUp());
    form.show();
    auto* bar = form.statusBar();
    QVERIFY(bar->isVisible());
    QCOMPARE(form.centralWidget()->size(), QSize(444, 325));
    // The window's height is the menu bar, the fixed 325-pixel central area and the status bar, so
    // the bar adds to the window instead of taking from the central area.
    QCOMPARE(form.height(), form.menuBar()->height() + 325 + bar->height());
    QVERIFY(bar->geometry().top() >= form.centralWidget()->geometry().bottom());

    const quint16 port = server.core->listeningPort();
    const QString listening = QStringLiteral("Listening on port %1").arg(port);
    QCOMPARE(statusText(form, "listenStatus"), listening);
    QCOMPARE(statusText(form, "connectionStatus"), QStringLiteral("0 connections"));
    QCOMPARE(statusText(form, "jobStatus"), QStringLiteral("No jobs"));
    QVERIFY(child<QLabel>(&form, "protectStatus")->isHidden());
    QCOMPARE(trayTip(form), "Pellmar\n" + listening + "\n0 connections\nNo jobs");

    QTcpSocket client;
    // A real TCP client raises the count, shown as "1 connection" in the singular.
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    QTRY_COMPARE(statusText(form, "connectionStatus"), QStringLiteral("1 connection"));

    queueJob(server, "lp", 1);
    queueJob(server, "lp", 2);
    QTRY_COMPARE(statusText(form, "jobStatus"), QStringLiteral("2 queued"));
    QCOMPARE(trayTip(form), "Pellmar\n" + listening + "\n1 connection\n2 queued");

    // Protect shows the Protected label and adds it to the tray tip; lpduprot removes both.
    form.handleControlMessage("lpdprot");
    QVERIFY(!child<QLabel>(&form, "protectStatus")->isHidden());
    QCOMPARE(statusText(form, "protectStatus"), QStringLiteral("Protected"));
    QCOMPARE(trayTip(form), "Pellmar\n" + listening + "\n1 connection\n2 queued\nProtected");
    form.handleControlMessage("lpduprot");
    QVERIFY(child<QLabel>(&form, "protectStatus")->isHidden());
    QCOMPARE(trayTip(form), "Pellmar\n" + listening + "\n1 connection\n2 queued");

    client.disconnectFromHost();
    QTRY_COMPARE(statusText(form, "connectionStatus"), QStringLiteral("0 connections"));
}

void MainWindowTest::busyPortAtStartShowsOneBoxAndRetriesIntoTheLog()
{
    // Printing disabled, so the job keeps the driver ticking without a worker.
    QTcpServer occupier;
    // Port 0 lets the system choose a free port, which the server is then told to use while the
    // occupier holds it.
    QVERIFY(occupier.listen(QHostAddress::Any, 0));
    const QString port = QString::number(occupier.serverPort());
    ServerSettings settings = settingsFor({"-lp cat %d"});
    settings.port = port;
    Server server(settings);
    MainWindow& form = *server.form;
    QVERIFY(!form.startUp());
    form.show();

    QCOMPARE(server.desktop.messages.size(), 1);
    const ScriptedDesktop::Message box = server.desktop.messages.first();
    QCOMPARE(box.caption, QStringLiteral("Error"));
    const QString reason = server.core->listenerReason();
    QVERIFY(!reason.isEmpty());
    // The box and the status show the core's own listener reason; for port 5515 the box reads
    // "Cannot listen on port 5515: " followed by it.
    const QString failure = QStringLiteral("Cannot listen on port %1: ").arg(port) + reason;
    QCOMPARE(box.text, failure);
    QCOMPARE(statusText(form, "listenStatus"), QStringLiteral("Not listening: ") + reason);

    queueJob(server, "lp", 1);
    QTRY_COMPARE(statusText(form, "jobStatus"), QStringLiteral("1 queued"));
    QCOMPARE(trayTip(form), "Pellmar\nNot listening: " + reason + "\n0 connections\n1 queued");
    // Each tick retries the listener; the failure reaches the log once and opens no new box.
    server.core->driverTick();
    server.core->driverTick();
    QCOMPARE(server.desktop.messages.size(), 1);
    auto* logPane = child<QPlainTextEdit>(&form, "logPane");
    QTRY_VERIFY(logPane->toPlainText().contains(failure));
    QCOMPARE(logPane->toPlainText().count(failure), 1);

    // Freeing the port lets the next tick listen: the status changes at once and the log says
    // Listening again.
    occupier.close();
    server.core->driverTick();
    QCOMPARE(statusText(form, "listenStatus"), "Listening on port " + port);
    QTRY_VERIFY(logPane->toPlainText().contains("Listening again."));
    QCOMPARE(server.desktop.messages.size(), 1);
}

void MainWindowTest::setupToBusyPortKeepsTheOldPortWithOneBox()
{
    QTemporaryDir spool;
    // startedOnFixedPort gives a numbered port, so the old port is a known value in the settings,
    // not 0.
    const std::unique_ptr<Server> started = startedOnFixedPort({"lp cat %d"}, spool.path());
    QVERIFY(started);
    Server& server = *started;
    MainWindow& form = *server.form;
    form.show();
    const QString oldPort = server.core->settings().port;
    const QByteArray settingsBefore = server.settingsText();
    QTcpServer occupier;
    QVERIFY(occupier.listen(QHostAddress::Any, 0));
    const QString busy = QString::number(occupier.serverPort());

    QVERIFY(whileModal([&] { form.editSettings(); },
                       [&](QWidget* dialog) {
                           auto* portEdit = child<QLineEdit>(dialog, "portEdit");
                           portEdit->setFocus();
                           // Select all, then typing replaces the old port with the busy one.
                           portEdit->selectAll();
                           QTest::keyClicks(portEdit, busy);
                           QTest::mouseClick(child<QPushButton>(dialog, "okButton"),
                                             Qt::LeftButton);
                       }));
    // One box, naming the busy port and saying the old port still listens.
    QCOMPARE(server.desktop.messages.size(), 1);
    const ScriptedDesktop::Message box = server.desktop.messages.first();
    QCOMPARE(box.caption, QStringLiteral("Error"));
    QVERIFY2(box.text.startsWith(QStringLiteral("Cannot listen on port %1: ").arg(busy)),
             qPrintable(box.text));
    QVERIFY2(box.text.endsWith("; still listening on port " + oldPort), qPrintable(box.text));
    // The settings file, the settings and the listener all keep the old port, and a client can
    // still connect to it.
    QCOMPARE(server.settingsText(), settingsBefore);
    QCOMPARE(server.core->settings().port, oldPort);
    QCOMPARE(QString::number(server.core->listeningPort()), oldPort);
    QCOMPARE(statusText(form, "listenStatus"), "Listening on port " + oldPort);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, oldPort.toUShort());
    QVERIFY(client.waitForConnected(5000));
}

void MainWindowTest::secondErrorWhileABoxIsOpenGoesToTheLog()
{
    Server server(settingsFor({"lp cat %d"}));
    MainWindow& form = *server.form;
    QVERIFY(form.startUp());
    int boxes = 0;
    // onMessage runs while the first box is open; the error raised there must not open a second
    // box.
    server.desktop.onMessage = [&] {
        ++boxes;
        emit server.core->errorRaised(QStringLiteral("again"));
    };
    emit server.core->errorRaised(QStringLiteral("first"));
    QCOMPARE(boxes, 1);
    QCOMPARE(server.desktop.messageTexts(), QStringList{"first"});
    const auto logged = [&](const QByteArray& line) {
        return std::ranges::count(server.core->log().lines(), line);
    };
    // The nested error goes to the log instead, and the first one, shown in a box, is not logged.
    QCOMPARE(logged("again"), 1);
    QCOMPARE(logged("first"), 0);
    // Once the box is closed, the next error opens a box again.
    emit server.core->errorRaised(QStringLiteral("later"));
    QCOMPARE(server.desktop.messageTexts(), (QStringList{"first", "later"}));
}

// QTEST_MAIN creates the QApplication that the widgets need and runs every slot.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
