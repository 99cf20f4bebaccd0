#pragma once

#include <QByteArray>

#include <optional>

// A blocking LPD client on plain sockets, for tests that drive a server from several threads
// or against a separate server process.
class LpdTestClient
{
public:
    LpdTestClient() = default;
    ~LpdTestClient();
    LpdTestClient(const LpdTestClient&) = delete;
    LpdTestClient& operator=(const LpdTestClient&) = delete;

    bool connectTo(quint16 port, int timeoutMs = 5000);
    bool send(const QByteArray& bytes);
    // One reply byte, or nothing when the server closed or stayed silent for timeoutMs.
    std::optional<char> readByte(int timeoutMs = 10000);
    // Everything until the server closes.
    QByteArray readAll(int timeoutMs = 10000);
    void close();

    // Command 2, control file, data file; true when every step was acknowledged.
    bool sendJob(const QByteArray& queue, const QByteArray& controlName, const QByteArray& control,
                 const QByteArray& dataName, const QByteArray& data);
    // A whole job on a new connection to port.
    static bool printJob(quint16 port, const QByteArray& queue, int number, const QByteArray& user,
                         const QByteArray& data);

private:
    bool acknowledged();

    int m_fd = -1;
};
