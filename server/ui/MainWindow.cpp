/*
 * Runs the server's main window. It shows the printers, the operator log, the job queue and the
 * open connections from ServerCore, plus a status bar and a tray icon. Core signals feed the
 * views: log lines and job changes are batched by two single-shot timers, while printers and
 * connections are rebuilt at once. Menus run the Setup, Info and Extended Log dialogs and write
 * their results back to the core. startUp must run after construction; it reads the hide and
 * protect switches and only then lets control messages act. Protect mode disables editing, the
 * File menu and the ways to close, and it shows in the status bar.
 */
#include "ui/MainWindow.h"

#include "common/ControlNames.h"
#include "config/PrinterEntry.h"
#include "core/ServerCore.h"
#include "ui/Desktop.h"
#include "ui/ExtendedLogDialog.h"
#include "ui/HelpFile.h"
#include "ui/InfoDialog.h"
#include "ui/SetupDialog.h"
#include "ui/WindowPlacement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>

namespace {

// The interval of both tray timers. They repeat, so the tray is polled every 5 seconds until it
// appears, and then watched at the same pace while the icon is shown.
constexpr int TrayRetryMs = 5000;
// Log lines and job list changes that arrive together are shown together, so a burst of
// thousands costs the window a few repaints instead of thousands.
constexpr int ViewBatchMs = 50;
// The name of the dynamic property that carries a help context on widgets and actions; 0, or no
// property, means none.
constexpr char HelpContextProperty[] = "helpContext";
// Where the window first shows, at 100 % scale.
constexpr QPoint FirstPosition(303, 197);
// The window manager's frame as guessed until it tells: title bar and borders.
constexpr QMargins FrameAllowance(8, 40, 8, 8);

// Client text is bytes: shown as UTF-8 where it is valid, else as Latin-1.
QString shown(const QByteArray& bytes)
{
    // Decoding that yields a replacement character counts as invalid UTF-8, unless the bytes
    // already held the three-byte UTF-8 form of that character themselves.
    QString text = QString::fromUtf8(bytes);
    if (text.contains(QChar::ReplacementCharacter) && !bytes.contains("\xef\xbf\xbd"))
        return QString::fromLatin1(bytes);
    return text;
}

QLabel* label(const QString& caption, QWidget* parent, const QRect& geometry)
{
    auto* result = new QLabel(caption, parent);
    result->setGeometry(geometry);
    return result;
}

// Local time of a millisecond epoch value, for example "2024-01-31 14:05:09" form, used in job
// tooltips.
QString timeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// A queued job with a nonzero nextTryMs is waiting on its printer's delay rather than on its own
// failure.
QString stateText(const JobEntry& entry)
{
    switch (entry.state()) {
    case JobState::Printing:
        return QStringLiteral("printing since %1").arg(timeText(entry.printingSinceMs));
    case JobState::Waiting:
        return QStringLiteral("waiting after failure (attempts: %1, next try %2)")
            .arg(entry.attempts)
            .arg(timeText(entry.nextTryMs));
    case JobState::Held:
        return QStringLiteral("held (Job > Retry now prints it)");
    case JobState::Queued:
        break;
    }
    if (entry.nextTryMs != 0)
        return QStringLiteral("queued (its printer waits until %1)").arg(timeText(entry.nextTryMs));
    return QStringLiteral("queued");
}

// "3 queued, 1 printing, 1 waiting", the states that have jobs in their order.
QString jobCounts(const std::vector<JobEntry>& entries)
{
    // Indexed by the numeric JobState value; the word table below gives the names in that same
    // order. For example, the states queued, queued and printing give "2 queued, 1 printing".
    std::array<int, 4> counts{};
    for (const JobEntry& entry : entries)
        ++counts.at(size_t(entry.state()));
    static const std::array<const char*, 4> words{"queued", "printing", "waiting", "held"};
    QStringList parts;
    for (size_t state = 0; state < counts.size(); ++state) {
        if (counts.at(state) > 0)
            parts.append(
                QStringLiteral("%1 %2").arg(counts.at(state)).arg(QLatin1String(words.at(state))));
    }
    return parts.isEmpty() ? QStringLiteral("No jobs") : parts.join(QStringLiteral(", "));
}

// With no reason given, the text is plain "Not listening".
QString listenerState(const ServerCore& core)
{
    if (core.isListening())
        return QStringLiteral("Listening on port %1").arg(core.listeningPort());
    const QString reason = core.listenerReason();
    return reason.isEmpty() ? QStringLiteral("Not listening")
                            : QStringLiteral("Not listening: ") + reason;
}

QString connectionCount(int count)
{
    return count == 1 ? QStringLiteral("1 connection")
                      : QStringLiteral("%1 connections").arg(count);
}

QListWidget* listBox(const char* name, QWidget* parent, const QRect& geometry)
{
    auto* list = new QListWidget(parent);
    list->setObjectName(QLatin1String(name));
    list->setGeometry(geometry);
    return list;
}

} // namespace

// Members are built in order: controls, status bar, menu and tray come before the dialogs and
// timers that the later steps use.
MainWindow::MainWindow(ServerCore& core, const QStringList& arguments, Desktop& desktop,
                       QWidget* parent)
    : QMainWindow(parent), m_core(core), m_arguments(arguments), m_desktop(desktop),
      m_trayRetryTimer(this), m_trayWatch(this), m_logFlush(this), m_jobsRebuild(this)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Pellmar"));
    setWindowIcon(QIcon(QStringLiteral(":/resources/pellmar.png")));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // The main window's own context is where focusedHelpContext ends when no focused widget
    // carries one.
    setProperty(HelpContextProperty, HelpFile::MainWindowContext);
    buildControls();
    buildStatusBar();
    buildMenu();
    buildTray();
    // The icon order matches the JobState values, as stateIcon indexes this array by state.
    m_stateIcons = {style()->standardIcon(QStyle::SP_FileIcon),
                    style()->standardIcon(QStyle::SP_MediaPlay),
                    style()->standardIcon(QStyle::SP_MessageBoxWarning),
                    style()->standardIcon(QStyle::SP_MediaPause)};
    m_setupDialog = new SetupDialog(m_desktop, this);
    m_infoDialog = new InfoDialog(this);
    m_extendedLogDialog = new ExtendedLogDialog(m_core.log(), m_desktop, this);
    move(FirstPosition);
    WindowPlacement::keepOnScreen(this, FrameAllowance);

    // Both timers are single-shot: the first event of a burst starts them, and later events in the
    // next 50 ms join the same flush.
    m_logFlush.setSingleShot(true);
    m_logFlush.setInterval(ViewBatchMs);
    connect(&m_logFlush, &QTimer::timeout, this, &MainWindow::flushLog);
    m_jobsRebuild.setSingleShot(true);
    m_jobsRebuild.setInterval(ViewBatchMs);
    connect(&m_jobsRebuild, &QTimer::timeout, this, &MainWindow::rebuildJobs);

    // Lines the log already holds are replayed first and the signal is connected after, so each
    // line reaches the pane once.
    for (const QByteArray& line : m_core.log().lines())
        appendLogLine(line);
    connect(&m_core.log(), &OperatorLog::lineAppended, this, &MainWindow::appendLogLine);
    connect(&m_core, &ServerCore::printersChanged, this, &MainWindow::rebuildPrinters);
    // Job changes only arm the timer; rebuildJobs does the work when it fires. Other callers may
    // rebuild at once, and rebuildJobs stops the timer then.
    connect(&m_core, &ServerCore::jobsChanged, this, [this] {
        if (!m_jobsRebuild.isActive())
            m_jobsRebuild.start();
    });
    connect(&m_core, &ServerCore::connectionsChanged, this, &MainWindow::rebuildConnections);
    // sessionCountChanged is connected twice: this updates the bare count label, and the
    // connection below refreshes the status bar.
    connect(&m_core, &ServerCore::sessionCountChanged, this,
            [this](int count) { m_sessionCountLabel->setText(QString::number(count)); });
    connect(&m_core, &ServerCore::errorRaised, this, &MainWindow::showError);
    connect(&m_core, &ServerCore::listenerChanged, this, &MainWindow::showStatus);
    connect(&m_core, &ServerCore::sessionCountChanged, this, &MainWindow::showStatus);
    // The first fill does not wait for signals, so the views show the core's state from the start.
    rebuildPrinters();
    rebuildJobs();
    rebuildConnections();
}

MainWindow::~MainWindow() = default;

void MainWindow::buildControls()
{
    auto* central = new QWidget(this);
    // The central area is fixed at 444 by 325, with every control placed by absolute geometry.
    // buildMenu sizes the window around it.
    central->setFixedSize(444, 325);
    setCentralWidget(central);
    auto* printersLabel = label(QStringLiteral("&Printers"), central, {16, 0, 193, 16});
    m_printersList = listBox("printersList", central, {16, 16, 193, 97});
    m_printersList->setToolTip(QStringLiteral("All lpd printers, double click to set up"));
    m_printersList->setProperty(HelpContextProperty, HelpFile::PrinterContext);
    // The filter catches Return and Enter to edit the selected printer.
    m_printersList->installEventFilter(this);
    printersLabel->setBuddy(m_printersList);
    connect(m_printersList, &QListWidget::itemDoubleClicked, this,
            &MainWindow::editSelectedPrinter);

    auto* logLabel = label(QStringLiteral("&Log"), central, {16, 128, 193, 16});
    m_logPane = new QPlainTextEdit(central);
    m_logPane->setObjectName(QStringLiteral("logPane"));
    m_logPane->setReadOnly(true);
    m_logPane->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_logPane->setFocusPolicy(Qt::StrongFocus);
    m_logPane->setTabChangesFocus(true);
    m_logPane->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_logPane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_logPane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A shown line costs the pane a hundred times what the log keeps for it, so the pane shows
    // the newest lines only; "Save Log" writes every line the log keeps.
    m_logPane->setMaximumBlockCount(int(qMin<qsizetype>(LogPaneLines, m_core.log().maxLines())));
    m_logPane->setGeometry(16, 144, 193, 153);
    logLabel->setBuddy(m_logPane);

    m_jobsLabel = label(QStringLiteral("&Jobs"), central, {232, 0, 193, 16});
    m_jobsList = listBox("jobsList", central, {232, 16, 193, 153});
    m_jobsList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_jobsLabel->setBuddy(m_jobsList);
    // The label shares its access key with the Job menu, which wins it.
    m_jobsLabel->installEventFilter(this);
    // WidgetShortcut makes Delete act only while the jobs list has focus.
    new QShortcut(QKeySequence::Delete, m_jobsList, this, &MainWindow::dequeueSelectedJobs,
                  Qt::WidgetShortcut);

    label(QStringLiteral("Connections"), central, {232, 184, 193, 16});
    m_connectionsList = listBox("connectionsList", central, {232, 200, 193, 97});
    m_connectionsList->setFocusPolicy(Qt::ClickFocus);
    m_sessionCountLabel = label(QStringLiteral("0"), central, {112, 304, 60, 16});
    m_sessionCountLabel->setObjectName(QStringLiteral("sessionCountLabel"));

    // Tab goes from printers to jobs to the log. The connections list only takes focus by click.
    setTabOrder(m_printersList, m_jobsList);
    setTabOrder(m_jobsList, m_logPane);
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    // F1 opens help for the context of the focused widget, or of the nearest parent that carries
    // one.
    connect(f1, &QShortcut::activated, this, [this] { showHelp(focusedHelpContext()); });
}

// Under the panes, so their layout stays as it is; the window grows by its height.
void MainWindow::buildStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(false);
    // The field order matches statusSummary: listener, connections, job counts, protect.
    static const std::array<const char*, 4> names{"listenStatus", "connectionStatus", "jobStatus",
                                                  "protectStatus"};
    for (size_t field = 0; field < m_statusFields.size(); ++field) {
        auto* label = new QLabel(bar);
        label->setObjectName(QLatin1String(names.at(field)));
        // A panel each, so the fields read apart.
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setMargin(1);
        bar->addWidget(label);
        m_statusFields.at(field) = label;
    }
}

QStringList MainWindow::statusSummary() const
{
    // Three parts are always present; the fourth appears only while protected.
    QStringList parts{listenerState(m_core), connectionCount(m_core.sessionCount()), m_jobCounts};
    if (m_protectFlag)
        parts.append(QStringLiteral("Protected"));
    return parts;
}

void MainWindow::showStatus()
{
    const QStringList summary = statusSummary();
    // Fields beyond the summary's length get empty text and are hidden, so the protect panel
    // vanishes when not protected.
    for (size_t field = 0; field < m_statusFields.size(); ++field) {
        m_statusFields.at(field)->setText(summary.value(qsizetype(field)));
        m_statusFields.at(field)->setHidden(qsizetype(field) >= summary.size());
    }
    // The tray tooltip has "Pellmar" on its first line and one line for each summary part.
    m_tray->setToolTip((QStringList{QStringLiteral("Pellmar")} + summary).join(u'\n'));
}

void MainWindow::buildMenu()
{
    // Adds an action with an object name. A nonzero helpContext becomes the action's property,
    // which the File menu's F1 handling reads.
    const auto item = [this](QMenu* menu, const QString& caption, const char* name,
                             void (MainWindow::*handler)(), int helpContext = 0) {
        QAction* action = menu->addAction(caption, this, handler);
        action->setObjectName(QLatin1String(name));
        if (helpContext != 0)
            action->setProperty(HelpContextProperty, helpContext);
        return action;
    };
    m_fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    m_fileMenu->setObjectName(QStringLiteral("fileMenu"));
    // The filter lets F1 on a highlighted File menu entry open that entry's help topic.
    m_fileMenu->installEventFilter(this);
    item(m_fileMenu, QStringLiteral("&Setup"), "setupAction", &MainWindow::editSettings,
         HelpFile::GeneralContext);
    item(m_fileMenu, QStringLiteral("&Add Printer"), "addPrinterAction", &MainWindow::addPrinter,
         HelpFile::GeneralContext);
    item(m_fileMenu, QStringLiteral("&Edit Printer"), "editPrinterAction",
         &MainWindow::editSelectedPrinter, HelpFile::GeneralContext);
    item(m_fileMenu, QStringLiteral("&Remove Printer"), "removePrinterAction",
         &MainWindow::removeSelectedPrinter);

    QMenu* jobMenu = menuBar()->addMenu(QStringLiteral("&Job"));
    jobMenu->setObjectName(QStringLiteral("jobMenu"));
    item(jobMenu, QStringLiteral("&Dequeue"), "dequeueAction", &MainWindow::dequeueSelectedJobs);
    item(jobMenu, QStringLiteral("Add..."), "addJobAction", &MainWindow::addJobFromFile);
    item(jobMenu, QStringLiteral("&Cancel printing"), "cancelPrintingAction",
         &MainWindow::cancelPrinting);
    item(jobMenu, QStringLiteral("Retry now"), "retryNowAction", &MainWindow::retrySelectedJobs);

    QMenu* helpMenu = menuBar()->addMenu(QStringLiteral("&Help"));
    helpMenu->setObjectName(QStringLiteral("helpMenu"));
    item(helpMenu, QStringLiteral("&Contents"), "contentsAction", &MainWindow::showHelpContents);
    item(helpMenu, QStringLiteral("&Info"), "infoAction", &MainWindow::showInfo);
    m_extendedLogAction = item(helpMenu, QStringLiteral("&Extended Log"), "extendedLogAction",
                               &MainWindow::editLogOptions);
    // The window's fixed height is the 325-pixel central area plus the menu bar and status bar
    // heights, so the panes keep their geometry.
    setFixedSize(444, 325 + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
}

void MainWindow::buildTray()
{
    // The icon is made here but not shown; addTrayIcon shows it once the desktop has a tray.
    m_tray = new QSystemTrayIcon(windowIcon(), this);
    m_tray->setObjectName(QStringLiteral("trayIcon"));
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    showAndRaise();
            });
    auto* trayMenu = new QMenu(this);
    trayMenu->setObjectName(QStringLiteral("trayMenu"));
    trayMenu->addAction(QStringLiteral("&Show"), this, &MainWindow::showAndRaise)
        ->setObjectName(QStringLiteral("trayShowAction"));
    // Kept, so protect mode can disable Quit.
    m_trayQuitAction = trayMenu->addAction(QStringLiteral("&Quit"), this, &MainWindow::quit);
    m_trayQuitAction->setObjectName(QStringLiteral("trayQuitAction"));
    m_tray->setContextMenu(trayMenu);
    m_trayRetryTimer.setObjectName(QStringLiteral("trayRetryTimer"));
    m_trayRetryTimer.setInterval(TrayRetryMs);
    connect(&m_trayRetryTimer, &QTimer::timeout, this, &MainWindow::retryTrayIcon);
    m_trayWatch.setObjectName(QStringLiteral("trayWatch"));
    m_trayWatch.setInterval(TrayRetryMs);
    connect(&m_trayWatch, &QTimer::timeout, this, &MainWindow::watchTray);
}

// Returns false, doing nothing more, when the core fails to start. Otherwise it selects the first
// printer and reads the hide and protect switches from the arguments.
bool MainWindow::startUp()
{
    if (!m_core.startUp())
        return false;
    if (m_printersList->count() > 0)
        m_printersList->setCurrentRow(0);
    m_hideFlag = false;
    m_protectFlag = false;
    // Each switch is matched in full. Repeats change nothing, and other arguments are ignored.
    for (const QString& argument : m_arguments) {
        if (argument == QLatin1String(ControlNames::SwitchHide))
            m_hideFlag = true;
        if (argument == QLatin1String(ControlNames::SwitchProtect))
            m_protectFlag = true;
    }
    if (!m_hideFlag)
        addTrayIcon();
    // This system has no service registration to offer.
    m_serviceStatus = QStringLiteral("No Win9X");
    // Control messages are ignored until this point. From here, Protect and Unprotect can change
    // the protect flag.
    m_messagesReady = true;
    // m_protectFlag was set directly above, so setProtect's no-change test would skip this.
    // applyProtect is called instead.
    if (m_protectFlag)
        applyProtect();
    return true;
}

void MainWindow::shutDown()
{
    // Both tray timers stop first, so neither can show the icon again after it is hidden.
    m_trayRetryTimer.stop();
    m_trayWatch.stop();
    m_tray->hide();
    // The help page is shown by the desktop's browser, which is not this program's to close.
    if (m_broadcast)
        m_broadcast(QLatin1String(ControlNames::Show));
}

void MainWindow::setBroadcast(Broadcast broadcast)
{
    m_broadcast = std::move(broadcast);
}

// Each known name is tested in turn. An unknown name, or any name before startUp, does nothing.
void MainWindow::handleControlMessage(const QString& name)
{
    if (!m_messagesReady)
        return;
    if (name == QLatin1String(ControlNames::Show))
        showAndRaise();
    if (name == QLatin1String(ControlNames::Down)) {
        if (m_broadcast)
            m_broadcast(QLatin1String(ControlNames::Show));
        // Shown just before the end, as the own "lpdshow" would show it.
        showAndRaise();
        // Queued, so endRequested is emitted only after this handler returns and the window has
        // been shown and raised.
        QMetaObject::invokeMethod(this, &MainWindow::endRequested, Qt::QueuedConnection);
    }
    if (name == QLatin1String(ControlNames::Unprotect))
        setProtect(false);
    if (name == QLatin1String(ControlNames::Protect))
        setProtect(true);
}

// With the hide switch, the icon is never shown, and retries stop.
void MainWindow::addTrayIcon()
{
    if (m_hideFlag) {
        m_trayRetryTimer.stop();
        return;
    }
    m_tray->hide();
    // With no tray, the retry timer polls until one appears; the watch timer only runs while the
    // icon is shown.
    if (!m_desktop.trayAvailable()) {
        m_trayWatch.stop();
        m_trayRetryTimer.start();
        return;
    }
    m_tray->show();
    m_trayRetryTimer.stop();
    m_trayWatch.start();
}

void MainWindow::retryTrayIcon()
{
    addTrayIcon();
}

// Runs every 5 seconds while the icon is shown. When the tray goes away, it hides the icon and
// goes back to retrying.
void MainWindow::watchTray()
{
    if (m_desktop.trayAvailable())
        return;
    m_tray->hide();
    m_trayWatch.stop();
    m_trayRetryTimer.start();
}

// Setting the current value again does nothing, so repeated Protect messages do not rebuild the
// window.
void MainWindow::setProtect(bool on)
{
    if (m_protectFlag == on)
        return;
    m_protectFlag = on;
    applyProtect();
}

void MainWindow::applyProtect()
{
    // A change of the window's buttons makes the platform window anew, which hides it.
    const bool visible = isVisible();
    // The position is taken before the flag change so the rebuilt window can be put back in the
    // same spot.
    const QPoint position = pos();
    setWindowFlag(Qt::WindowCloseButtonHint, !m_protectFlag);
    if (visible) {
        move(position);
        show();
    }
    // Disabling the File menu's action shuts the whole menu, including Setup and the printer
    // edits. The handlers also check the flag themselves.
    m_fileMenu->menuAction()->setEnabled(!m_protectFlag);
    m_extendedLogAction->setEnabled(!m_protectFlag);
    m_trayQuitAction->setEnabled(!m_protectFlag);
    showStatus();
}

void MainWindow::showAndRaise()
{
    // Minimized where there was no tray icon to hide behind.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

// byWindowManager is the close event's spontaneous flag. When protected, any spontaneous close is
// refused, and so is a programmatic one while the window is active with Alt held.
bool MainWindow::mayClose(bool byWindowManager) const
{
    if (!m_protectFlag)
        return true;
    // Not every window manager honours the missing close button: whatever it delivers is
    // refused, like Alt+F4 on the active window.
    const bool altDown = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
    return !byWindowManager && !(isActiveWindow() && altDown);
}

// Both checks must pass. The printing question is asked only after mayClose allows the close.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!mayClose(event->spontaneous()) || !mayEndWhilePrinting()) {
        event->ignore();
        return;
    }
    // Accepting the close does not end the program by itself; endProgram emits endRequested for
    // the owner to act on.
    event->accept();
    endProgram();
}

void MainWindow::quit()
{
    // The tray's Quit is refused where the close button is.
    if (!m_protectFlag)
        close();
}

bool MainWindow::mayEndWhilePrinting()
{
    // Queued jobs simply wait in the spool; a job in print is cut off and printed again.
    if (!m_core.jobs().printingId())
        return true;
    // The user's answer decides: yes allows the close, no keeps the program running.
    return m_desktop.question(
        this, QStringLiteral("Pellmar"),
        QStringLiteral("A job is printing. Quit anyway?\n\n"
                       "The job stays in the spool and is printed again, from its start, "
                       "at the next start of the server."));
}

void MainWindow::endProgram()
{
    // The display name is cleared before the end, as hideEvent does when the window goes away.
    QGuiApplication::setApplicationDisplayName(QString());
    emit endRequested();
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Hidden only where the tray icon can bring it back.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_tray->isVisible()) {
        // The minimized state is cleared before hiding, so a later show brings back a normal
        // window.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        hide();
    }
}

void MainWindow::showEvent(QShowEvent* event)
{
    // The display name is set before the base handler runs, so the shown title carries it.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Pellmar"));
    QMainWindow::showEvent(event);
    // The placement is checked again on each show, since the screens may have changed while the
    // window was hidden.
    WindowPlacement::keepOnScreen(this, FrameAllowance);
}

void MainWindow::hideEvent(QHideEvent* event)
{
    // Minimized, it keeps its taskbar button and the title with it.
    if (!isMinimized())
        QGuiApplication::setApplicationDisplayName(QString());
    QMainWindow::hideEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The Jobs label's access key opens the Job menu instead of moving focus to its buddy, and the
    // event is consumed.
    if (watched == m_jobsLabel && event->type() == QEvent::Shortcut) {
        if (auto* jobMenu = menuBar()->findChild<QMenu*>(QStringLiteral("jobMenu")))
            menuBar()->setActiveAction(jobMenu->menuAction());
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Return and Enter in the printers list are handed on as key 13 and consumed, so the list gets
    // no default handling for them.
    if (watched == m_printersList && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        printersListKeyPress(13);
        return true;
    }
    // F1 is only handled while a File menu entry is highlighted. An entry without a context, such
    // as Remove Printer, falls back to the main window topic.
    if (watched == m_fileMenu && key == Qt::Key_F1 && m_fileMenu->activeAction()) {
        const int context = m_fileMenu->activeAction()->property(HelpContextProperty).toInt();
        showHelp(context != 0 ? context : HelpFile::MainWindowContext);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// Only key 13, which the filter passes for Return and Enter, does anything.
void MainWindow::printersListKeyPress(int key)
{
    if (key == 13)
        editSelectedPrinter();
}

void MainWindow::appendLogLine(const QByteArray& line)
{
    // The line is decoded at once but only queued. The pane is updated when the batch timer fires.
    m_pendingLog.append(shown(line));
    if (!m_logFlush.isActive())
        m_logFlush.start();
}

void MainWindow::flushLog()
{
    // The timer may fire with nothing queued, for example after a burst that another flush already
    // took.
    if (m_pendingLog.isEmpty())
        return;
    // Only what the pane can hold is worth laying out.
    const qsizetype keep = m_logPane->maximumBlockCount();
    // For example, with 1200 lines pending and a pane limit of 1000, the oldest 200 are dropped
    // before any are laid out.
    if (m_pendingLog.size() > keep)
        m_pendingLog.remove(0, m_pendingLog.size() - keep);
    m_logPane->appendPlainText(m_pendingLog.join(u'\n'));
    m_pendingLog.clear();
}

void MainWindow::rebuildPrinters()
{
    // The row, not the printer, is kept, so after an edit the same position stays selected if the
    // list is still that long.
    const int row = selectedPrinterRow();
    m_printersList->clear();
    m_printersList->addItems(m_core.printersSnapshot());
    if (row >= 0 && row < m_printersList->count())
        m_printersList->setCurrentRow(row);
}

int MainWindow::selectedPrinterRow() const
{
    const QList<QListWidgetItem*> selected = m_printersList->selectedItems();
    // Returns -1 when nothing is selected. Callers test for this before using the row.
    return selected.isEmpty() ? -1 : m_printersList->row(selected.constFirst());
}

void MainWindow::rebuildJobs()
{
    // Stopping the timer drops any pending batch that this rebuild already covers.
    m_jobsRebuild.stop();
    QSet<quint64> selected;
    // Selection is saved by job id, not by row, so it follows each job to its new row after the
    // list is rebuilt.
    for (const QModelIndex& index : m_jobsList->selectionModel()->selectedRows())
        selected.insert(m_shownJobIds.at(size_t(index.row())));
    // m_shownJobIds is rebuilt in step with the items, so row n of the list always maps to
    // m_shownJobIds[n].
    const std::vector<JobEntry> entries = m_core.jobs().entries();
    QStringList keys;
    keys.reserve(qsizetype(entries.size()));
    m_shownJobIds.clear();
    for (const JobEntry& entry : entries) {
        keys.append(shown(entry.key));
        m_shownJobIds.push_back(entry.id);
    }
    m_jobsList->clear();
    m_jobsList->addItems(keys);
    // Jobs that left the queue are not found among the saved ids, so their selection ends with
    // them.
    for (size_t row = 0; row < m_shownJobIds.size(); ++row) {
        QListWidgetItem* item = m_jobsList->item(int(row));
        item->setIcon(stateIcon(entries[row].state()));
        item->setToolTip(jobToolTip(entries[row]));
        if (selected.contains(m_shownJobIds[row]))
            item->setSelected(true);
    }
    // The job counts are cached here so showStatus can rebuild the summary without walking the
    // jobs again.
    m_jobCounts = jobCounts(entries);
    showStatus();
}

QIcon MainWindow::stateIcon(JobState state) const
{
    return m_stateIcons.at(size_t(state));
}

// A line for the last failure is added only when the job has a reason recorded.
QString MainWindow::jobToolTip(const JobEntry& entry)
{
    QStringList lines{QStringLiteral("State: ") + stateText(entry),
                      QStringLiteral("Title: ") + shown(entry.job.title),
                      QStringLiteral("User: ") + shown(entry.job.user),
                      QStringLiteral("Host: ") + shown(entry.job.host),
                      QStringLiteral("Size: %1 bytes").arg(entry.job.size),
                      QStringLiteral("Received: ") + timeText(entry.receivedMs)};
    if (!entry.lastReason.isEmpty())
        lines.append(QStringLiteral("Last failure: ") + shown(entry.lastReason));
    return lines.join(u'\n');
}

// The list is refilled in full from the core's lines on each change, without keeping the
// selection.
void MainWindow::rebuildConnections()
{
    m_connectionsList->clear();
    for (const QByteArray& line : m_core.connectionLines())
        m_connectionsList->addItem(shown(line));
}

// Row numbers are mapped to ids through m_shownJobIds, so the result matches what the list shows.
QSet<quint64> MainWindow::selectedJobIds() const
{
    QSet<quint64> ids;
    for (const QModelIndex& index : m_jobsList->selectionModel()->selectedRows())
        ids.insert(m_shownJobIds.at(size_t(index.row())));
    return ids;
}

void MainWindow::dequeueSelectedJobs()
{
    const QSet<quint64> ids = selectedJobIds();
    if (ids.isEmpty())
        return;
    // The printing job is read before the dequeue, so it can be named afterwards even though the
    // dequeue changes the queue.
    const std::optional<JobEntry> inPrint = m_core.jobs().printingEntry();
    m_core.dequeue(ids);
    // The list is rebuilt at once instead of waiting for the batched jobsChanged rebuild.
    rebuildJobs();
    // Only a selected job that was printing triggers the note. The others were handed to the
    // core's dequeue.
    if (inPrint && ids.contains(inPrint->id))
        m_desktop.message(this, QMessageBox::Information, QStringLiteral("Dequeue"),
                          QStringLiteral("%1 is printing and stays queued. Job > Cancel printing "
                                         "ends its print; then Dequeue removes it.")
                              .arg(shown(inPrint->key)));
}

void MainWindow::cancelPrinting()
{
    m_core.cancelPrinting();
}

void MainWindow::retrySelectedJobs()
{
    m_core.retryNow(selectedJobIds());
}

void MainWindow::addJobFromFile()
{
    const int row = selectedPrinterRow();
    // A manual job needs a target, so nothing happens without a selected printer.
    if (row < 0)
        return;
    const QString path = m_desktop.openFileName(
        this, QStringLiteral("Open"), QDir::homePath(),
        QStringLiteral("printable Files (*.raw *.pdf *.ps *.pcl);;PostScript files (*.ps);;"
                       "PDF files (*.pdf);;raw files (*.raw);;PCL files (*.pcl);;"
                       "all files (*)"));
    if (path.isEmpty())
        return;
    // The printer's name is taken from its settings line at the selected row. The list is rebuilt
    // only when the core accepts the job.
    if (m_core.addManualJob(PrinterEntry::name(m_core.printersSnapshot().value(row)), path))
        rebuildJobs();
}

// Context 0 means no anchor, so the page opens at its top.
void MainWindow::showHelpContents()
{
    showHelp(0);
}

void MainWindow::showInfo()
{
    // The status is pushed on each opening, as the box does not keep it from elsewhere.
    m_infoDialog->setServiceStatus(m_serviceStatus);
    m_infoDialog->exec();
}

void MainWindow::editLogOptions()
{
    // The dialog shows the switches from the core's settings, not its own from the last opening,
    // so a cancelled edit leaves no trace.
    m_extendedLogDialog->setSwitches(m_core.settings().logging);
    if (m_extendedLogDialog->exec() != QDialog::Accepted)
        return;
    m_core.setLogSwitches(m_extendedLogDialog->switches());
}

void MainWindow::editSettings()
{
    // The File menu is disabled when protected, but the check here also covers any other caller.
    if (m_protectFlag)
        return;
    const ServerSettings& settings = m_core.settings();
    m_setupDialog->setGeneral({settings.spoolDir, settings.allowedHosts, settings.port,
                               settings.timeoutMinutes, settings.maxConnections});
    m_setupDialog->showPage(SetupDialog::Page::General);
    m_setupDialog->exec();
    // The result is read from the dialog's confirmed field, not from exec's return value.
    if (!m_setupDialog->confirmed)
        return;
    const SetupDialog::GeneralPage page = m_setupDialog->general();
    QString error;
    // On failure, the core's reason goes through showError, so it also reaches the log if an error
    // box is already open.
    if (!m_core.applyGeneralSettings(
            {page.spoolDir, page.hosts, page.port, page.timeout, page.maxConn}, &error))
        showError(error);
}

// The line goes in as printerLine and the edited line comes back in the same field. An empty line
// means a new printer.
bool MainWindow::runPrinterDialog(const QString& line)
{
    m_setupDialog->printerLine = line;
    m_setupDialog->showPage(SetupDialog::Page::Printer);
    m_setupDialog->exec();
    return m_setupDialog->confirmed;
}

void MainWindow::addPrinter()
{
    if (m_protectFlag || !runPrinterDialog(QString()))
        return;
    // The new line is added at the end of the list, and the settings are saved right after.
    m_core.setPrinters(m_core.printersSnapshot() << m_setupDialog->printerLine);
    m_core.saveSettings();
}

void MainWindow::editSelectedPrinter()
{
    const int row = selectedPrinterRow();
    if (m_protectFlag || row < 0)
        return;
    QStringList printers = m_core.printersSnapshot();
    if (!runPrinterDialog(printers.value(row)))
        return;
    // The edited line replaces the one at its row, so the printer keeps its position.
    printers[row] = m_setupDialog->printerLine;
    m_core.setPrinters(printers);
    m_core.saveSettings();
}

void MainWindow::removeSelectedPrinter()
{
    const int row = selectedPrinterRow();
    if (m_protectFlag || row < 0)
        return;
    QStringList printers = m_core.printersSnapshot();
    printers.removeAt(row);
    m_core.setPrinters(printers);
    m_printersList->clearSelection();
    // The selection moves to the printer above. Removing row 0 gives -1, which leaves no current
    // row.
    m_printersList->setCurrentRow(row - 1);
    m_core.saveSettings();
}

void MainWindow::showError(const QString& text)
{
    // One box at a time: what fails while it is open goes to the log, so it is not lost.
    if (m_errorBoxOpen) {
        m_core.log().append(text.toUtf8());
        return;
    }
    // The flag is held for the whole message call. A showError reached while the box is open logs
    // its text as UTF-8 instead.
    m_errorBoxOpen = true;
    m_desktop.message(this, QMessageBox::Critical, QStringLiteral("Error"), text);
    m_errorBoxOpen = false;
}

void MainWindow::showHelp(int context)
{
    HelpFile::show(m_desktop, this, context == 0 ? QString() : HelpFile::anchorFor(context));
}

int MainWindow::focusedHelpContext() const
{
    // The focused widget is checked first, then its parents in turn. The first nonzero context
    // found is the one used.
    for (const QWidget* widget = QApplication::focusWidget(); widget;
         widget = widget->parentWidget()) {
        const int context = widget->property(HelpContextProperty).toInt();
        if (context != 0)
            return context;
    }
    // With no focus widget, or no context on the chain, the main window's topic is used.
    return HelpFile::MainWindowContext;
}
