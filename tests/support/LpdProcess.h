#pragma once

#include "config/ServerSettings.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>

// The real server program lpd as a child process, with a settings folder and a runtime
// folder (instance lock, control messages) of its own. With port "0" in its settings it
// listens where the system puts it, and the test reads that port from the system's socket
// table: no test probes for a free port, so none races another for one.
class LpdProcess final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LpdProcess)

public:
    // The program the build made for the tests; empty when it is not built.
    static QString builtProgram();
    // Port "0", these printer lines, the loopback host allowed.
    static ServerSettings settings(const QStringList& printers = {QStringLiteral("lp /bin/true")});

    explicit LpdProcess(const QString& program = builtProgram());
    ~LpdProcess() override;

    QString home() const { return m_home.path(); }
    QString runtime() const { return m_runtime.path(); }
    // The folder where the recording printer leaves what it printed.
    QString output() const { return home() + QStringLiteral("/output"); }
    // settings() with the one printer "lp", whose command records every job it prints in
    // output() (tests/data/interop/record-print.sh); makes that folder.
    ServerSettings recordingSettings() const;
    // The jobs the recording printer printed so far, in order: data file name, then its text.
    QStringList printed() const;
    // The file names in a printer's spool folder, sorted.
    QStringList spoolFiles(const QString& printer = QStringLiteral("lp")) const;
    void writeSettings(const ServerSettings& settings);
    // Its settings folder, its runtime folder and no display.
    QProcessEnvironment environment() const { return m_process.processEnvironment(); }
    void setEnvironment(const QProcessEnvironment& environment);
    // For a test that blocks its own event loop while the server logs a lot.
    void discardLog();
    QProcess& process() { return m_process; }

    // Starts the program and returns once it listens (its start-up has opened the listener
    // and connected to the control bus); false when it ended first or did not listen in time.
    bool start(const QStringList& arguments = {QStringLiteral("hide")});
    quint16 port() const { return m_port; }
    // What it wrote to standard error so far: its log.
    QByteArray log();
    bool waitForLog(const QByteArray& text, int timeoutMs = 20000);
    // Waits for the log's line of a client from 127.0.0.1 connected, with or without a name:
    // the program names clients through this machine's own name service.
    bool waitForLoopbackClient(int timeoutMs = 20000);
    // SIGTERM, then its own end; whether it ended normally in time.
    bool terminate(int timeoutMs = 20000);
    void kill();

private:
    QString m_program;
    QTemporaryDir m_home;
    QTemporaryDir m_runtime;
    QProcess m_process;
    QByteArray m_log;
    quint16 m_port = 0;
};
