/*
 * Shows the server core's printers, queued jobs, connections, session count and operator log, and
 * turns the operator's menu commands into calls on the core. The constructor builds controls, menu
 * and tray, creates the three dialogs and connects core signals to the rebuild methods; log lines
 * and job changes are batched through single-shot timers, while printers and connections are
 * rebuilt at once. FormCreate must run after construction: it starts the core, reads the hide and
 * protect switches, shows the tray icon and only then lets control messages through. Protect mode
 * disables the File menu and Extended Log, removes the close button and refuses closes.
 */
#include "ui/TForm1.h"

#include "common/ControlNames.h"
#include "config/PrinterEntry.h"
#include "core/ServerCore.h"
#include "spool/ManualJob.h"
#include "ui/Desktop.h"
#include "ui/HelpFile.h"
#include "ui/TAboutBox1.h"
#include "ui/TOKRightDlg.h"
#include "ui/TPagesDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QSystemTrayIcon>

namespace {

// Both tray timers use this period: Timer2 retries showing the icon while no tray exists, and
// trayWatch checks that a shown tray is still there.
constexpr int TrayRetryMs = 5000;
// Log lines and job list changes that arrive together are shown together, so a burst of
// thousands costs the window a few repaints instead of thousands.
constexpr int ViewBatchMs = 50;
// Dynamic property holding a help context number on widgets and actions; 0 or no property means
// none, and F1 walks up to the nearest nonzero one.
constexpr char HelpContextProperty[] = "helpContext";

// Client text is bytes: shown as UTF-8 where it is valid, else as Latin-1.
QString shown(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes);
    // When UTF-8 decoding yields a replacement character and the raw bytes lack the sequence
    // checked for, the text is taken as Latin-1 instead, which maps each byte to one character.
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

// Makes a named list at a fixed position; the object name makes it findable with findChild.
QListWidget* listBox(const char* name, QWidget* parent, const QRect& geometry)
{
    auto* list = new QListWidget(parent);
    list->setObjectName(QLatin1String(name));
    list->setGeometry(geometry);
    return list;
}

} // namespace

TForm1::TForm1(ServerCore& core, const QStringList& arguments, Desktop& desktop, QWidget* parent)
    : QMainWindow(parent), m_core(core), m_arguments(arguments), m_desktop(desktop), m_timer2(this),
      m_trayWatch(this), m_logFlush(this), m_jobsRebuild(this)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Pellmar"));
    setWindowIcon(QIcon(QStringLiteral(":/resources/pellmar.png")));
    // The flag set leaves out the maximize button; with CustomizeWindowHint only the listed hints
    // apply, so the window can be minimized or closed but not maximized.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // The window's own help context is the fallback when F1 finds none on the focused widget's
    // parent chain.
    setProperty(HelpContextProperty, HelpFile::MainWindowContext);
    buildControls();
    buildMenu();
    buildTray();
    // The dialogs are children of the window and are reused by each command rather than made anew.
    m_pagesDlg = new TPagesDlg(m_desktop, this);
    m_aboutBox = new TAboutBox1(this);
    m_logDlg = new TOKRightDlg(m_core.log(), m_desktop, this);
    move(303, 197);

    m_logFlush.setSingleShot(true);
    m_logFlush.setInterval(ViewBatchMs);
    connect(&m_logFlush, &QTimer::timeout, this, &TForm1::flushLog);
    m_jobsRebuild.setSingleShot(true);
    m_jobsRebuild.setInterval(ViewBatchMs);
    connect(&m_jobsRebuild, &QTimer::timeout, this, &TForm1::rebuildJobs);

    // The lines kept before the window existed are replayed through the same batching path before
    // lineAppended is connected, so each line is queued once.
    for (const QByteArray& line : m_core.log().lines())
        appendLogLine(line);
    connect(&m_core.log(), &OperatorLog::lineAppended, this, &TForm1::appendLogLine);
    connect(&m_core, &ServerCore::printersChanged, this, &TForm1::rebuildPrinters);
    // Only the first change of a batch starts the timer; later changes within the 50 ms ride
    // along, since rebuildJobs reads the whole queue anyway.
    connect(&m_core, &ServerCore::jobsChanged, this, [this] {
        if (!m_jobsRebuild.isActive())
            m_jobsRebuild.start();
    });
    connect(&m_core, &ServerCore::connectionsChanged, this, &TForm1::rebuildConnections);
    connect(&m_core, &ServerCore::sessionCountChanged, this,
            [this](int count) { Label1->setText(QString::number(count)); });
    connect(&m_core, &ServerCore::errorRaised, this, &TForm1::showError);
    // The initial fill, since the signals above only report later changes.
    rebuildPrinters();
    rebuildJobs();
    rebuildConnections();
}

TForm1::~TForm1() = default;

void TForm1::buildControls()
{
    auto* central = new QWidget(this);
    central->setFixedSize(444, 325);
    setCentralWidget(central);
    auto* printersLabel = label(QStringLiteral("&Printers"), central, {16, 0, 193, 16});
    ListBox1 = listBox("printersList", central, {16, 16, 193, 97});
    ListBox1->setToolTip(QStringLiteral("All lpd printers, double click to set up"));
    ListBox1->setProperty(HelpContextProperty, HelpFile::PrinterContext);
    // The filter turns Return and Enter on the printer list into the edit command.
    ListBox1->installEventFilter(this);
    printersLabel->setBuddy(ListBox1);
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, &TForm1::ListBox1DblClick);

    auto* logLabel = label(QStringLiteral("&Log"), central, {16, 128, 193, 16});
    Memo1 = new QPlainTextEdit(central);
    Memo1->setObjectName(QStringLiteral("logPane"));
    Memo1->setReadOnly(true);
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Memo1->setFocusPolicy(Qt::StrongFocus);
    Memo1->setTabChangesFocus(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A shown line costs the pane a hundred times what the log keeps for it, so the pane shows
    // the newest lines only; "Save Log" writes every line the log keeps.
    Memo1->setMaximumBlockCount(int(qMin<qsizetype>(LogPaneLines, m_core.log().maxLines())));
    Memo1->setGeometry(16, 144, 193, 153);
    logLabel->setBuddy(Memo1);

    auto* jobsLabel = label(QStringLiteral("&Jobs"), central, {232, 0, 193, 16});
    ListBox2 = listBox("jobsList", central, {232, 16, 193, 153});
    // Extended selection lets several jobs be dequeued at once.
    ListBox2->setSelectionMode(QAbstractItemView::ExtendedSelection);
    jobsLabel->setBuddy(ListBox2);

    label(QStringLiteral("Connections"), central, {232, 184, 193, 16});
    ListBox3 = listBox("connectionsList", central, {232, 200, 193, 97});
    // Click focus keeps the connections list out of the Tab chain.
    ListBox3->setFocusPolicy(Qt::ClickFocus);
    Label1 = label(QStringLiteral("0"), central, {112, 304, 60, 16});
    Label1->setObjectName(QStringLiteral("sessionCountLabel"));

    // Tab moves from printers to jobs to the log.
    setTabOrder(ListBox1, ListBox2);
    setTabOrder(ListBox2, Memo1);
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    // F1 opens help for the focused widget's context; F1 on an open File menu is handled in
    // eventFilter instead.
    connect(f1, &QShortcut::activated, this, [this] { showHelp(focusedHelpContext()); });
}

void TForm1::buildMenu()
{
    // Adds an action that calls the given member; a nonzero help context is stored on it, so F1 on
    // the highlighted item can find it.
    const auto item = [this](QMenu* menu, const QString& caption, const char* name,
                             void (TForm1::*handler)(), int helpContext = 0) {
        QAction* action = menu->addAction(caption, this, handler);
        action->setObjectName(QLatin1String(name));
        if (helpContext != 0)
            action->setProperty(HelpContextProperty, helpContext);
        return action;
    };
    m_fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    m_fileMenu->setObjectName(QStringLiteral("fileMenu"));
    // Filtered so that F1 on a highlighted File item opens that item's help topic.
    m_fileMenu->installEventFilter(this);
    item(m_fileMenu, QStringLiteral("&Setup"), "setupAction", &TForm1::Setup1Click,
         HelpFile::GeneralContext);
    item(m_fileMenu, QStringLiteral("&Add Printer"), "addPrinterAction", &TForm1::AddPrinter1Click,
         HelpFile::GeneralContext);
    item(m_fileMenu, QStringLiteral("&Edit Printer"), "editPrinterAction",
         &TForm1::ListBox1DblClick, HelpFile::GeneralContext);
    item(m_fileMenu, QStringLiteral("&Remove Printer"), "removePrinterAction",
         &TForm1::RemovePrinter1Click);

    QMenu* jobMenu = menuBar()->addMenu(QStringLiteral("&Job"));
    jobMenu->setObjectName(QStringLiteral("jobMenu"));
    item(jobMenu, QStringLiteral("&Dequeue"), "dequeueAction", &TForm1::Dequeue1Click);
    item(jobMenu, QStringLiteral("Add..."), "addJobAction", &TForm1::Add1Click);

    QMenu* helpMenu = menuBar()->addMenu(QStringLiteral("&Help"));
    helpMenu->setObjectName(QStringLiteral("helpMenu"));
    item(helpMenu, QStringLiteral("&Contents"), "contentsAction", &TForm1::Info1Click);
    item(helpMenu, QStringLiteral("&Info"), "infoAction", &TForm1::Info2Click);
    m_extendedLogAction = item(helpMenu, QStringLiteral("&Extended Log"), "extendedLogAction",
                               &TForm1::ExtendedLog1Click);
    // The height adds the menu bar's size hint to the central widget's 325, so the central area
    // keeps its full size.
    setFixedSize(444, 325 + menuBar()->sizeHint().height());
}

void TForm1::buildTray()
{
    // The tray icon starts hidden; addTrayIcon shows it only once a tray is available.
    m_tray = new QSystemTrayIcon(windowIcon(), this);
    m_tray->setObjectName(QStringLiteral("trayIcon"));
    m_tray->setToolTip(QStringLiteral("Pellmar"));
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Only a single click restores the window; other activation reasons, such as a
                // double click, are ignored.
                if (reason == QSystemTrayIcon::Trigger)
                    showAndRaise();
            });
    m_timer2.setObjectName(QStringLiteral("Timer2"));
    m_timer2.setInterval(TrayRetryMs);
    connect(&m_timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    m_trayWatch.setObjectName(QStringLiteral("trayWatch"));
    m_trayWatch.setInterval(TrayRetryMs);
    connect(&m_trayWatch, &QTimer::timeout, this, &TForm1::TrayWatchTimer);
}

bool TForm1::FormCreate()
{
    // If the core fails to start, nothing below runs: no switches are read, no tray is shown, and
    // control messages stay ignored because m_messagesReady stays false.
    if (!m_core.startUp())
        return false;
    if (ListBox1->count() > 0)
        ListBox1->setCurrentRow(0);
    m_hideFlag = false;
    m_protectFlag = false;
    // Each switch must match a whole argument; order and repeats do not matter, and other
    // arguments are ignored.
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
    // From here on handleControlMessage acts on messages; before this it drops them.
    m_messagesReady = true;
    // applyProtect is called directly because setProtect would skip it, the flag already being
    // true.
    if (m_protectFlag)
        applyProtect();
    return true;
}

void TForm1::FormDestroy()
{
    // Both timers stop first, so neither can show the tray again after it is hidden.
    m_timer2.stop();
    m_trayWatch.stop();
    m_tray->hide();
    // The help page is shown by the desktop's browser, which is not this program's to close.
    if (m_broadcast)
        m_broadcast(QLatin1String(ControlNames::Show));
}

void TForm1::setBroadcast(Broadcast broadcast)
{
    m_broadcast = std::move(broadcast);
}

void TForm1::handleControlMessage(const QString& name)
{
    // Each known name is checked on its own, and unknown names do nothing.
    if (!m_messagesReady)
        return;
    if (name == QLatin1String(ControlNames::Show))
        showAndRaise();
    // Down broadcasts Show to others, brings this window up, then queues endRequested so it is
    // emitted only after this handler has returned to the event loop.
    if (name == QLatin1String(ControlNames::Down)) {
        if (m_broadcast)
            m_broadcast(QLatin1String(ControlNames::Show));
        // Shown just before the end, as the own "lpdshow" would show it.
        showAndRaise();
        QMetaObject::invokeMethod(this, &TForm1::endRequested, Qt::QueuedConnection);
    }
    // setProtect ignores a message asking for the state already in force.
    if (name == QLatin1String(ControlNames::Unprotect))
        setProtect(false);
    if (name == QLatin1String(ControlNames::Protect))
        setProtect(true);
}

void TForm1::addTrayIcon()
{
    // Three outcomes: with the hide switch, retrying stops; with no tray, Timer2 tries again every
    // five seconds and the watch stops; with a tray, the icon is shown and trayWatch takes over.
    // The icon is hidden first so each attempt begins from a hidden icon.
    if (m_hideFlag) {
        m_timer2.stop();
        return;
    }
    m_tray->hide();
    if (!m_desktop.trayAvailable()) {
        m_trayWatch.stop();
        m_timer2.start();
        return;
    }
    m_tray->show();
    m_timer2.stop();
    m_trayWatch.start();
}

void TForm1::Timer2Timer()
{
    addTrayIcon();
}

void TForm1::TrayWatchTimer()
{
    // Runs while the icon is shown; once the tray is gone it hides the icon and hands back to
    // Timer2's retry loop.
    if (m_desktop.trayAvailable())
        return;
    m_tray->hide();
    m_trayWatch.stop();
    m_timer2.start();
}

void TForm1::setProtect(bool on)
{
    if (m_protectFlag == on)
        return;
    m_protectFlag = on;
    applyProtect();
}

void TForm1::applyProtect()
{
    // A change of the window's buttons makes the platform window anew, which hides it.
    const bool visible = isVisible();
    // The position is saved here and restored after the flag change, because the window is made
    // anew.
    const QPoint position = pos();
    setWindowFlag(Qt::WindowCloseButtonHint, !m_protectFlag);
    if (visible) {
        move(position);
        show();
    }
    // Disabling the menu's own action greys out the whole File menu: Setup, Add, Edit and Remove
    // Printer.
    m_fileMenu->menuAction()->setEnabled(!m_protectFlag);
    m_extendedLogAction->setEnabled(!m_protectFlag);
}

void TForm1::showAndRaise()
{
    show();
    raise();
    activateWindow();
}

bool TForm1::FormCloseQuery(bool byWindowManager) const
{
    if (!m_protectFlag)
        return true;
    // Not every window manager honours the missing close button: whatever it delivers is
    // refused, like Alt+F4 on the active window.
    const bool altDown = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
    // Under protection a close from the window system is always refused, and a close from code is
    // refused too while Alt is held on the active window.
    return !byWindowManager && !(isActiveWindow() && altDown);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // spontaneous() is true for closes that come from the window system rather than from a close()
    // call in code.
    if (!FormCloseQuery(event->spontaneous())) {
        event->ignore();
        return;
    }
    event->accept();
    FormClose();
}

void TForm1::FormClose()
{
    // Clearing the display name undoes what showEvent set.
    QGuiApplication::setApplicationDisplayName(QString());
    emit endRequested();
}

void TForm1::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        // Minimizing is turned into hiding; the minimized state is cleared first so a later show
        // brings the window back in its normal state.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        hide();
    }
}

void TForm1::showEvent(QShowEvent* event)
{
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Pellmar"));
    QMainWindow::showEvent(event);
}

void TForm1::hideEvent(QHideEvent* event)
{
    QGuiApplication::setApplicationDisplayName(QString());
    QMainWindow::hideEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Return and Enter on the printer list open the edit dialog; the event is consumed, so the
    // list does nothing else with it.
    if (watched == ListBox1 && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        ListBox1KeyPress(13);
        return true;
    }
    // F1 over a highlighted File item opens that item's topic, or the main window's when the item
    // has none.
    if (watched == m_fileMenu && key == Qt::Key_F1 && m_fileMenu->activeAction()) {
        const int context = m_fileMenu->activeAction()->property(HelpContextProperty).toInt();
        showHelp(context != 0 ? context : HelpFile::MainWindowContext);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::ListBox1KeyPress(int key)
{
    // eventFilter passes 13 for Return or Enter; any other value is ignored.
    if (key == 13)
        ListBox1DblClick();
}

void TForm1::appendLogLine(const QByteArray& line)
{
    // Lines are converted at once but shown in batches: the first line of a batch starts the 50 ms
    // timer, and later ones only queue.
    m_pendingLog.append(shown(line));
    if (!m_logFlush.isActive())
        m_logFlush.start();
}

void TForm1::flushLog()
{
    if (m_pendingLog.isEmpty())
        return;
    // Only what the pane can hold is worth laying out.
    const qsizetype keep = Memo1->maximumBlockCount();
    // With 3000 pending lines and a pane limit of 1000, the oldest 2000 are dropped before
    // joining.
    if (m_pendingLog.size() > keep)
        m_pendingLog.remove(0, m_pendingLog.size() - keep);
    // A single append lays out the batch in one pass; each joined line still becomes its own
    // block, so the block limit trims the oldest lines.
    Memo1->appendPlainText(m_pendingLog.join(u'\n'));
    m_pendingLog.clear();
}

void TForm1::rebuildPrinters()
{
    // The selected row, not its text, is kept across the rebuild; when the list has shrunk below
    // that row, nothing is selected.
    const int row = selectedPrinterRow();
    ListBox1->clear();
    ListBox1->addItems(m_core.printersSnapshot());
    if (row >= 0 && row < ListBox1->count())
        ListBox1->setCurrentRow(row);
}

int TForm1::selectedPrinterRow() const
{
    const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
    return selected.isEmpty() ? -1 : ListBox1->row(selected.constFirst());
}

void TForm1::rebuildJobs()
{
    // A pending batch is cancelled, since this rebuild already reflects every change so far;
    // direct callers such as Dequeue1Click rely on that too.
    m_jobsRebuild.stop();
    // The selection is remembered by job id, not by row, so a job stays selected when jobs before
    // it leave the queue; m_shownJobIds must match the list row for row for the lookup to hold.
    QSet<quint64> selected;
    for (const QModelIndex& index : ListBox2->selectionModel()->selectedRows())
        selected.insert(m_shownJobIds.at(size_t(index.row())));
    const std::vector<JobEntry> entries = m_core.jobs().entries();
    QStringList keys;
    keys.reserve(qsizetype(entries.size()));
    m_shownJobIds.clear();
    for (const JobEntry& entry : entries) {
        keys.append(shown(entry.key));
        m_shownJobIds.push_back(entry.id);
    }
    ListBox2->clear();
    ListBox2->addItems(keys);
    // The loop ends at once when nothing was selected.
    for (size_t row = 0; row < m_shownJobIds.size() && !selected.isEmpty(); ++row) {
        if (selected.contains(m_shownJobIds[row]))
            ListBox2->item(int(row))->setSelected(true);
    }
}

void TForm1::rebuildConnections()
{
    ListBox3->clear();
    // Rebuilt in full on each change, without batching.
    for (const QByteArray& line : m_core.connectionLines())
        ListBox3->addItem(shown(line));
}

void TForm1::Dequeue1Click()
{
    // Selected rows are mapped to ids through m_shownJobIds, so the jobs dequeued are the ones the
    // operator saw, even if the core's queue has changed since.
    QSet<quint64> ids;
    for (const QModelIndex& index : ListBox2->selectionModel()->selectedRows())
        ids.insert(m_shownJobIds.at(size_t(index.row())));
    if (ids.isEmpty())
        return;
    m_core.dequeue(ids);
    rebuildJobs();
}

void TForm1::Add1Click()
{
    const int row = selectedPrinterRow();
    // A manual job needs a target printer; with no row selected the command does nothing.
    if (row < 0)
        return;
    const QString path = m_desktop.openFileName(
        this, QStringLiteral("Open"), QCoreApplication::applicationDirPath(),
        QStringLiteral("printable Files (*.raw *.pdf *.ps *.pcl);;PostScript files (*.ps);;"
                       "PDF files (*.pdf);;raw files (*.raw);;PCL files (*.pcl);;"
                       "all files (*)"));
    if (path.isEmpty())
        return;
    ManualJob::Input input;
    // QFile::encodeName gives the directory as the bytes the file system uses.
    input.spoolDir = QFile::encodeName(m_core.spoolDir());
    // The printer's name is taken from its configuration line at the selected row; value() yields
    // an empty line when the row is out of range.
    input.printer = PrinterEntry::name(m_core.printersSnapshot().value(row)).toUtf8();
    input.sourcePath = path;
    input.jobs = &m_core.jobs();
    input.claims = &m_core.claims();
    input.log = [this](const QByteArray& line) { m_core.log().append(line); };
    // On failure the job list and timer1 are left as they are.
    if (!ManualJob(std::move(input)).submit())
        return;
    rebuildJobs();
    m_core.timer1().switchOn();
}

void TForm1::Info1Click()
{
    // Context 0 opens the help's start page, with no anchor.
    showHelp(0);
}

void TForm1::Info2Click()
{
    // The status text is set by FormCreate; before that it is empty.
    m_aboutBox->setServiceStatus(m_serviceStatus);
    m_aboutBox->exec();
}

void TForm1::ExtendedLog1Click()
{
    // The dialog starts from the current switches, which are written back and saved only on OK.
    m_logDlg->setSwitches(m_core.settings().Logging);
    if (m_logDlg->exec() != QDialog::Accepted)
        return;
    // The log reads the same switches.
    m_core.settings().Logging = m_logDlg->switches();
    m_core.savesettings();
}

void TForm1::Setup1Click()
{
    if (m_protectFlag)
        return;
    const ServerSettings& settings = m_core.settings();
    m_pagesDlg->setGeneral({settings.SpoolDir, settings.AllowedHosts, settings.Port,
                            settings.Timeout, settings.MaxConn});
    m_pagesDlg->showPage(TPagesDlg::Page::General);
    m_pagesDlg->exec();
    // Settings are saved and old jobs reloaded only when the dialog was confirmed and applying
    // worked; a failed port change leaves the fields applied before it in memory but unsaved.
    if (!m_pagesDlg->Confirmed || !applyGeneralPage())
        return;
    m_core.savesettings();
    m_core.loadoldjobs();
}

bool TForm1::applyGeneralPage()
{
    const TPagesDlg::GeneralPage page = m_pagesDlg->general();
    ServerSettings& settings = m_core.settings();
    settings.SpoolDir = page.spoolDir;
    settings.Timeout = page.timeout;
    settings.MaxConn = page.maxConn;
    // The listener is reopened only when the port text changed; if reopening fails, the new port
    // stays in the settings, the hosts are not applied and the error is shown.
    if (page.port != settings.Port) {
        m_core.closeListener();
        settings.Port = page.port;
        QString error;
        if (!m_core.openListener(&error)) {
            showError(error);
            return false;
        }
    }
    settings.AllowedHosts = page.hosts;
    return true;
}

bool TForm1::runPrinterDialog(const QString& line)
{
    // The dialog spreads this line over its Printer page when shown and writes the composed line
    // back on OK; an empty line starts a new printer.
    m_pagesDlg->PrinterLine = line;
    m_pagesDlg->showPage(TPagesDlg::Page::Printer);
    m_pagesDlg->exec();
    return m_pagesDlg->Confirmed;
}

void TForm1::AddPrinter1Click()
{
    if (m_protectFlag || !runPrinterDialog(QString()))
        return;
    // The new printer line goes to the end of the list.
    m_core.setPrinters(m_core.printersSnapshot() << m_pagesDlg->PrinterLine);
    m_core.savesettings();
}

void TForm1::ListBox1DblClick()
{
    const int row = selectedPrinterRow();
    if (m_protectFlag || row < 0)
        return;
    QStringList printers = m_core.printersSnapshot();
    if (!runPrinterDialog(printers.value(row)))
        return;
    // Only the edited row is replaced; the rest of the snapshot taken before the dialog is written
    // back as it was.
    printers[row] = m_pagesDlg->PrinterLine;
    m_core.setPrinters(printers);
    m_core.savesettings();
}

void TForm1::RemovePrinter1Click()
{
    const int row = selectedPrinterRow();
    if (m_protectFlag || row < 0)
        return;
    QStringList printers = m_core.printersSnapshot();
    printers.removeAt(row);
    m_core.setPrinters(printers);
    ListBox1->clearSelection();
    // The selection moves to the row above; removing row 0 gives -1, which leaves no current row.
    ListBox1->setCurrentRow(row - 1);
    m_core.savesettings();
}

void TForm1::showError(const QString& text)
{
    m_desktop.message(this, QMessageBox::Critical, QStringLiteral("Error"), text);
}

void TForm1::showHelp(int context)
{
    // A zero context opens the topic URL with no anchor; any other context is turned into its
    // anchor.
    m_desktop.openUrl(HelpFile::topicUrl(context == 0 ? QString() : HelpFile::anchorFor(context)));
}

int TForm1::focusedHelpContext() const
{
    // Walks from the focused widget up through its parents to the first nonzero help context; with
    // no focus, or none found, the main window's context is used.
    for (const QWidget* widget = QApplication::focusWidget(); widget;
         widget = widget->parentWidget()) {
        const int context = widget->property(HelpContextProperty).toInt();
        if (context != 0)
            return context;
    }
    return HelpFile::MainWindowContext;
}
