#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a signal on the main thread, so the server ends through its
// normal way out; SIGHUP (the terminal or session going away) is ignored.
class TerminationSignals final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TerminationSignals)

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested();

private:
    QSocketNotifier* m_notifier = nullptr;
};

// A write beyond a file-size limit (ulimit -f, systemd's LimitFSIZE=) would end the server by
// SIGXFSZ; with the signal caught the write fails instead and is handled as a write error.
// Caught, not ignored, so the print commands the server starts get the default again.
void ignoreFileSizeLimitSignal();
