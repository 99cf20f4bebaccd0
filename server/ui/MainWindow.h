#pragma once

#include "spool/JobList.h"

#include <QIcon>
#include <QMainWindow>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <array>
#include <functional>
#include <vector>

class Desktop;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QSystemTrayIcon;
class ServerCore;
class InfoDialog;
class ExtendedLogDialog;
class SetupDialog;

// The main window: a view of the server core with the operator's commands, the tray icon
// and the handling of the control messages. It owns the dialogs; the core owns the server.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    // The most log lines the log pane shows.
    static constexpr int LogPaneLines = 10000;
    // Sends one control message to every server and control panel.
    using Broadcast = std::function<void(const QString& name)>;

    MainWindow(ServerCore& core, const QStringList& arguments, Desktop& desktop,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // The start-up sequence; false when the listener failed and the rest was skipped.
    bool startUp();
    // The way out: the tray icon goes and the control panels are told to look again.
    void shutDown();

    void setBroadcast(Broadcast broadcast);
    // One control message, by name; ignored until the start-up has completed.
    void handleControlMessage(const QString& name);

    // The picture that marks a job's state in the Jobs list.
    QIcon stateIcon(JobState state) const;
    // A job's tool tip in the Jobs list.
    static QString jobToolTip(const JobEntry& entry);

    bool hideFlag() const { return m_hideFlag; }
    bool protectFlag() const { return m_protectFlag; }
    QString serviceStatus() const { return m_serviceStatus; }

    // Whether a close of the window may go ahead; byWindowManager for a close that the
    // window manager delivered (its close button, its Alt+F4, another program's request).
    bool mayClose(bool byWindowManager) const;

    void editSettings();
    void addPrinter();
    void editSelectedPrinter();
    void removeSelectedPrinter();
    void dequeueSelectedJobs();
    // Ends the print command of the job in print; the job is then held.
    void cancelPrinting();
    // Ends the waits of the selected jobs' printers and releases held ones.
    void retrySelectedJobs();
    void addJobFromFile();
    void showHelpContents();
    void showInfo();
    void editLogOptions();
    // The tray icon's Quit: closes the window as its close button does.
    void quit();
    // Retries adding the tray icon while the desktop has no tray.
    void retryTrayIcon();
    // Notices a tray that went away, so the icon is added anew when it is back.
    void watchTray();

signals:
    // The window was closed, or "lpddown" arrived: the program ends.
    void endRequested();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildMenu();
    void buildTray();
    void buildStatusBar();
    // The server's state in short: the listener, the open connections, the jobs and, in
    // protect mode, "Protected". The status bar shows it and the tray icon's tool tip repeats it.
    QStringList statusSummary() const;
    void showStatus();
    void addTrayIcon();
    void setProtect(bool on);
    void applyProtect();
    void showAndRaise();
    void endProgram();
    // Asks before a job in print is cut off; true when the program may end.
    bool mayEndWhilePrinting();
    void printersListKeyPress(int key);

    void appendLogLine(const QByteArray& line);
    void flushLog();
    void rebuildPrinters();
    void rebuildJobs();
    void rebuildConnections();
    int selectedPrinterRow() const;
    QSet<quint64> selectedJobIds() const;

    bool runPrinterDialog(const QString& line);
    void showError(const QString& text);
    void showHelp(int context);
    int focusedHelpContext() const;

    ServerCore& m_core;
    QStringList m_arguments;
    Desktop& m_desktop;
    Broadcast m_broadcast;
    bool m_hideFlag = false;
    bool m_protectFlag = false;
    bool m_messagesReady = false;
    QString m_serviceStatus;

    QTimer m_trayRetryTimer;
    QTimer m_trayWatch;
    QTimer m_logFlush;
    QTimer m_jobsRebuild;
    QStringList m_pendingLog;
    // The job ids of the Jobs list's rows, as last shown.
    std::vector<quint64> m_shownJobIds;

    QListWidget* m_printersList = nullptr;
    QListWidget* m_jobsList = nullptr;
    QListWidget* m_connectionsList = nullptr;
    QPlainTextEdit* m_logPane = nullptr;
    QLabel* m_sessionCountLabel = nullptr;
    QLabel* m_jobsLabel = nullptr;
    // The status bar's fields, one for each part of the status summary.
    std::array<QLabel*, 4> m_statusFields{};
    // The jobs' part of the status summary, as the Jobs list was last rebuilt.
    QString m_jobCounts;
    bool m_errorBoxOpen = false;
    QMenu* m_fileMenu = nullptr;
    QAction* m_extendedLogAction = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QAction* m_trayQuitAction = nullptr;
    std::array<QIcon, 4> m_stateIcons;
    SetupDialog* m_setupDialog = nullptr;
    InfoDialog* m_infoDialog = nullptr;
    ExtendedLogDialog* m_extendedLogDialog = nullptr;
};
