#pragma once

#include <QTcpServer>

#include <deque>

// The listening socket. It hands out the accepted clients' descriptors themselves: each
// client costs the server as few system calls as it can, and a socket object would ask the
// system about the descriptor several times on accepting it and before every read.
class LpdListener final : public QTcpServer
{
    Q_OBJECT

public:
    using QTcpServer::QTcpServer;
    ~LpdListener() override;

    // The next accepted client's descriptor, -1 when none waits. The caller owns it.
    int nextDescriptor();
    // Stops listening; clients accepted but not yet taken are closed.
    void stopListening();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    std::deque<int> m_accepted;
};
