#pragma once

#include "core/ConnectionContext.h"

#include <QByteArray>
#include <QObject>

#include <memory>

// One accepted LPD client: moves bytes between its socket and its LpdSession, sends the
// session's replies (waiting where a listing pauses, without blocking the main thread) and
// runs the session end when the socket closes. Owned by the listener's sessions; main
// thread only.
class LpdConnection final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LpdConnection)

public:
    explicit LpdConnection(const ConnectionContext& context, QObject* parent = nullptr);
    // Destroy: logs "Destroy Connection Object", closes (running the session end of a
    // connection still open) and logs "gcount= ".
    ~LpdConnection() override;

    // Takes ownership of the accepted socket's descriptor; from now on its bytes drive the
    // protocol.
    void attachSocket(int descriptor);
    // Called once the accept is done (the host check may have refused the client): handles
    // the bytes the client sent, and a close it made, before the socket was attached.
    void start();

    bool active() const;
    qint64 lastActivity() const;
    QByteArray peerText() const;
    void setPeerText(const QByteArray& text);

    // Sends bytes to the client (used for "No permission!").
    void sendText(const QByteArray& text);
    // Runs the session end before it returns; bytes already sent still reach the client,
    // followed by an orderly end of stream.
    void close();
    // Idle too long: what is unfinished is dropped, as after a reset, then the connection
    // closes. A complete job is queued as on any close.
    void timeOut();
    // The server is ending: closes the socket without the session end, so what was received
    // stays in the spool for the next start's recovery.
    void abandon();

signals:
    // The socket has closed and the session end has run (connectionClosed listens).
    void closed(LpdConnection* connection);

private:
    void readAvailable(bool notified);
    void sendReplies();
    void sendPending();
    void writeNow(const QByteArray& bytes);
    void sendUnsent();
    // Hands the socket to its orderly end.
    void releaseSocket();

    struct Private;
    std::unique_ptr<Private> d;
};
