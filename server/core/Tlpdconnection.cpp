#include "core/Tlpdconnection.h"

#include "core/LpdSession.h"
#include "core/SocketCount.h"
#include "log/OperatorLog.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <deque>
#include <vector>

namespace {

// One read from the socket's buffer; the session writes file data in blocks this large.
constexpr qint64 ReadBlock = 1 << 20;
// How long a closed connection's socket may still take to deliver its last reply bytes once
// its connection object is gone.
constexpr int LingerMs = 30000;

// All connections live on the main thread and each read is handed to the session before the
// next one, so they share one block.
std::vector<char>& readBuffer()
{
    static std::vector<char> buffer(ReadBlock);
    return buffer;
}

} // namespace

struct Tlpdconnection::Private
{
    explicit Private(const ConnectionContext& context) : context(context), session(context) {}

    ConnectionContext context;
    LpdSession session;
    QTcpSocket* socket = nullptr;
    QByteArray peerText;
    bool active = true;
    // The session end has started; socket events no longer reach the session.
    bool ending = false;
    std::deque<ReplyPart> pending;
    QTimer pause;
};

Tlpdconnection::Tlpdconnection(const ConnectionContext& context, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>(context))
{
    d->pause.setSingleShot(true);
    connect(&d->pause, &QTimer::timeout, this, &Tlpdconnection::sendPending);
}

Tlpdconnection::~Tlpdconnection()
{
    d->context.log->append(LogCategory::Connecting, "Destroy Connection Object");
    Close();
    releaseSocket();
    if (d->context.log->isOn(LogCategory::Connecting))
        d->context.log->append("gcount= " + QByteArray::number(SocketCount::value()));
}

void Tlpdconnection::attachSocket(QTcpSocket* socket)
{
    d->socket = socket;
    socket->setParent(this);
    // Replies are single bytes that the client waits for.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    SocketCount::added();
    connect(socket, &QObject::destroyed, [] { SocketCount::removed(); });
    connect(socket, &QTcpSocket::readyRead, this, [this] { readAvailable(true); });
    connect(socket, &QTcpSocket::readChannelFinished, this, &Tlpdconnection::peerClosed);
    connect(socket, &QTcpSocket::disconnected, this, &Tlpdconnection::peerClosed);
}

void Tlpdconnection::start()
{
    readAvailable(false);
    if (d->socket && d->socket->state() == QAbstractSocket::UnconnectedState)
        peerClosed();
}

bool Tlpdconnection::active() const
{
    return d->active;
}

qint64 Tlpdconnection::lastActivity() const
{
    return d->session.lastActivity();
}

QByteArray Tlpdconnection::peerText() const
{
    return d->peerText;
}

void Tlpdconnection::setPeerText(const QByteArray& text)
{
    d->peerText = text;
}

void Tlpdconnection::sendText(const QByteArray& text)
{
    if (d->socket)
        d->socket->write(text);
}

void Tlpdconnection::readAvailable(bool notified)
{
    if (d->ending || !d->socket)
        return;
    std::vector<char>& buffer = readBuffer();
    bool first = true;
    while (!d->session.closeRequested()) {
        const qint64 count = d->socket->read(buffer.data(), qint64(buffer.size()));
        if (count < 0 && notified)
            d->session.readFailed(int(d->socket->error()));
        if (count == 0 && first && notified)
            d->session.readEmpty();
        if (count <= 0)
            break;
        first = false;
        d->session.feed(buffer.data(), count);
        sendReplies();
    }
    sendReplies();
}

// The client has closed: every byte it sent is handed over first, then the file that runs
// until the close is complete and the session ends.
void Tlpdconnection::peerClosed()
{
    if (d->ending)
        return;
    readAvailable(false);
    d->session.endOfStream();
    sendReplies();
    Close();
}

void Tlpdconnection::sendReplies()
{
    for (ReplyPart& part : d->session.takeReplies())
        d->pending.push_back(std::move(part));
    sendPending();
}

// The client waits for each reply before it sends on, so a reply goes to the system at once
// when nothing is queued before it; only what the system does not take waits in the socket's
// buffer for the event loop.
void Tlpdconnection::writeNow(const QByteArray& bytes)
{
    qint64 sent = 0;
    if (d->socket->bytesToWrite() == 0 && d->socket->state() == QAbstractSocket::ConnectedState) {
        const ssize_t result = ::send(int(d->socket->socketDescriptor()), bytes.constData(),
                                      size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        sent = std::max<ssize_t>(result, 0);
    }
    if (sent < bytes.size())
        d->socket->write(bytes.constData() + sent, bytes.size() - sent);
}

void Tlpdconnection::sendPending()
{
    if (d->ending || !d->socket)
        return;
    while (!d->pending.empty() && !d->pause.isActive()) {
        const ReplyPart part = std::move(d->pending.front());
        d->pending.pop_front();
        writeNow(part.bytes);
        if (part.pauseAfterMs > 0)
            d->pause.start(part.pauseAfterMs);
    }
    if (d->pending.empty() && !d->pause.isActive() && d->session.closeRequested())
        Close();
}

void Tlpdconnection::Close()
{
    if (!d->active || d->ending)
        return;
    d->ending = true;
    d->pause.stop();
    if (d->socket) {
        for (const ReplyPart& part : d->pending)
            d->socket->write(part.bytes);
        d->socket->flush();
        d->socket->disconnectFromHost();
    }
    d->pending.clear();
    d->session.finish();
    d->active = false;
    emit closed(this);
}

void Tlpdconnection::abandon()
{
    d->ending = true;
    d->active = false;
    d->pause.stop();
    d->pending.clear();
    if (d->socket)
        d->socket->abort();
}

// A socket still sending its last reply bytes outlives its connection until they are out.
void Tlpdconnection::releaseSocket()
{
    QTcpSocket* socket = d->socket;
    d->socket = nullptr;
    if (!socket)
        return;
    socket->disconnect(this);
    if (socket->state() != QAbstractSocket::ClosingState || !QCoreApplication::instance()) {
        delete socket;
        return;
    }
    socket->setParent(QCoreApplication::instance());
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(LingerMs, socket, &QObject::deleteLater);
}
