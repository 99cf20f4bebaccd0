#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <sys/types.h>

// Starts the server in a session of its own and watches its first seconds: a server that
// ends that soon did not start, and the operator learns how it ended. The server stays this
// process's child, so its end is collected whenever it comes; closing the control panel
// never ends it.
class ServerLaunch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerLaunch)

public:
    static constexpr int WatchMs = 2000;

    explicit ServerLaunch(QObject* parent = nullptr);

    // Runs program with the arguments in the current folder; false, with the system's reason,
    // when it could not be run at all.
    bool start(const QString& program, const QStringList& arguments, QString* error);
    // The servers were asked to end: an end from now on is no failed start.
    void stopWatching();
    // Collects the servers that ended and reports those that ended while watched.
    void collect();

signals:
    // outcome: "exit code 1" or "signal 9 (Killed)".
    void endedEarly(const QString& program, const QString& outcome);
    // Still running when the watch ended.
    void startedFine(const QString& program);

private:
    struct Child
    {
        pid_t pid;
        QString program;
        QDeadlineTimer watchedUntil;
        bool watched;
    };

    void updateWatchTimer();

    QList<Child> m_children;
    QTimer m_watchTimer;
};
