#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QObject>

#include <memory>

class Clock;
class JobList;
class OperatorLog;
class QTcpSocket;
class SpoolClaims;

// What a connection is given when its client is accepted; it keeps these for its life.
struct ConnectionContext
{
    // The queue names the connection accepts: system printers, then each printer line's
    // name token with its state prefix.
    QByteArrayList printerNames;
    // The spool folder as it was when the client was accepted.
    QByteArray spoolDir;
    OperatorLog* log = nullptr;
    JobList* jobs = nullptr;
    SpoolClaims* claims = nullptr;
    const Clock* clock = nullptr;
};

// One accepted LPD client: moves bytes between its socket and the protocol, and runs the
// session end when the socket closes. Owned by its session table entry; main thread only.
class Tlpdconnection final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Tlpdconnection)

public:
    explicit Tlpdconnection(const ConnectionContext& context, QObject* parent = nullptr);
    // Destroy: logs "Destroy Connection Object", closes (running the session end of a
    // connection still open) and logs "gcount= ".
    ~Tlpdconnection() override;

    // Takes ownership of the accepted socket; from now on its bytes drive the protocol.
    void attachSocket(QTcpSocket* socket);

    bool active() const;
    qint64 lastActivity() const;
    QByteArray peerText() const;
    void setPeerText(const QByteArray& text);

    // Sends bytes to the client (used for "No permission!").
    void sendText(const QByteArray& text);
    // Runs the session end before it returns; bytes already sent still reach the client.
    void Close();
    // The server is ending: closes the socket without the session end, so what was received
    // stays in the spool for the next start's recovery.
    void abandon();

signals:
    // The socket has closed and the session end has run (endeproz listens).
    void closed(Tlpdconnection* connection);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
