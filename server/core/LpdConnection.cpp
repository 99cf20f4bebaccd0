#include "core/LpdConnection.h"

#include "core/LpdSession.h"
#include "core/SocketCount.h"
#include "log/OperatorLog.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

namespace {

// One read from the socket's buffer; the session writes file data in blocks this large.
constexpr size_t ReadBlock = 1 << 20;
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

bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

void closeDescriptor(int descriptor)
{
    ::close(descriptor);
    SocketCount::removed();
}

// Sends as much as the system takes now. False when the client is gone.
bool sendSome(int descriptor, QByteArray& bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t sent = ::send(descriptor, bytes.constData(), size_t(bytes.size()),
                                    MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0)
            bytes.remove(0, sent);
        else if (sent < 0 && errno == EINTR)
            continue;
        else
            return sent < 0 && wouldBlock();
    }
    return true;
}

// The last reply bytes of a closed connection whose object is gone: sent as the client
// takes them, then the socket is closed; given up after LingerMs.
class LingeringSend final : public QObject
{
public:
    LingeringSend(int descriptor, QByteArray bytes)
        : QObject(QCoreApplication::instance()), m_descriptor(descriptor),
          m_bytes(std::move(bytes)), m_writable(descriptor, QSocketNotifier::Write)
    {
        connect(&m_writable, &QSocketNotifier::activated, this, &LingeringSend::sendMore);
        QTimer::singleShot(LingerMs, this, [this] { delete this; });
    }
    ~LingeringSend() override { closeDescriptor(m_descriptor); }

private:
    void sendMore()
    {
        if (!sendSome(m_descriptor, m_bytes) || m_bytes.isEmpty())
            delete this;
    }

    int m_descriptor;
    QByteArray m_bytes;
    QSocketNotifier m_writable;
};

} // namespace

struct LpdConnection::Private
{
    explicit Private(const ConnectionContext& context) : context(context), session(context) {}

    ConnectionContext context;
    LpdSession session;
    int descriptor = -1;
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
    // Reply bytes the system has not taken yet, in order.
    QByteArray unsent;
    QByteArray peerText;
    bool active = true;
    // The session end has started; socket events no longer reach the session.
    bool ending = false;
    std::deque<ReplyPart> pending;
    QTimer pause;
};

LpdConnection::LpdConnection(const ConnectionContext& context, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>(context))
{
    d->pause.setSingleShot(true);
    connect(&d->pause, &QTimer::timeout, this, &LpdConnection::sendPending);
}

LpdConnection::~LpdConnection()
{
    d->context.log->append(LogCategory::Connecting, "Destroy Connection Object");
    close();
    releaseSocket();
    if (d->context.log->isOn(LogCategory::Connecting))
        d->context.log->append("gcount= " + QByteArray::number(SocketCount::value()));
}

void LpdConnection::attachSocket(int descriptor)
{
    d->descriptor = descriptor;
    SocketCount::added();
    ::fcntl(descriptor, F_SETFL, O_RDWR | O_NONBLOCK);
    // Replies are single bytes that the client waits for.
    const int one = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    d->readable = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    connect(d->readable.get(), &QSocketNotifier::activated, this, [this] { readAvailable(true); });
}

void LpdConnection::start()
{
    readAvailable(false);
}

bool LpdConnection::active() const
{
    return d->active;
}

qint64 LpdConnection::lastActivity() const
{
    return d->session.lastActivity();
}

QByteArray LpdConnection::peerText() const
{
    return d->peerText;
}

void LpdConnection::setPeerText(const QByteArray& text)
{
    d->peerText = text;
}

void LpdConnection::sendText(const QByteArray& text)
{
    writeNow(text);
}

// Hands what the client has sent to the session; the client's close (or a broken connection)
// ends the file that runs until the close, and the session. A read that leaves bytes behind
// is followed by another at once; otherwise the socket's notifier calls again when more come,
// so a client waiting for its reply costs no read that finds nothing.
void LpdConnection::readAvailable(bool notified)
{
    std::vector<char>& buffer = readBuffer();
    bool first = true;
    bool ended = false;
    while (!d->ending && d->descriptor >= 0 && !d->session.closeRequested()) {
        const ssize_t count = ::recv(d->descriptor, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (count < 0 && errno == EINTR)
            continue;
        if (count > 0) {
            first = false;
            d->session.feed(buffer.data(), count);
            sendReplies();
            if (size_t(count) < buffer.size())
                break;
            continue;
        }
        if (count < 0 && wouldBlock()) {
            if (first && notified)
                d->session.readEmpty();
            break;
        }
        if (count < 0 && notified)
            d->session.readFailed(errno);
        ended = true;
        break;
    }
    sendReplies();
    if (ended)
        peerClosed();
}

void LpdConnection::peerClosed()
{
    if (d->ending)
        return;
    d->session.endOfStream();
    sendReplies();
    close();
}

void LpdConnection::sendReplies()
{
    for (ReplyPart& part : d->session.takeReplies())
        d->pending.push_back(std::move(part));
    sendPending();
}

// The client waits for each reply before it sends on, so a reply goes to the system at once;
// only what the system does not take waits for the socket to become writable.
void LpdConnection::writeNow(const QByteArray& bytes)
{
    if (d->descriptor < 0)
        return;
    d->unsent.append(bytes);
    if (d->writable)
        return;
    if (!sendSome(d->descriptor, d->unsent))
        d->unsent.clear();
    if (d->unsent.isEmpty())
        return;
    // Made only when needed: every notifier made or dropped wakes the event loop once more.
    d->writable = std::make_unique<QSocketNotifier>(d->descriptor, QSocketNotifier::Write);
    connect(d->writable.get(), &QSocketNotifier::activated, this, &LpdConnection::sendUnsent);
}

void LpdConnection::sendUnsent()
{
    if (!sendSome(d->descriptor, d->unsent))
        d->unsent.clear();
    if (!d->unsent.isEmpty())
        return;
    d->writable.reset();
    if (d->ending)
        closeSocket();
}

void LpdConnection::sendPending()
{
    if (d->ending || d->descriptor < 0)
        return;
    while (!d->pending.empty() && !d->pause.isActive()) {
        const ReplyPart part = std::move(d->pending.front());
        d->pending.pop_front();
        writeNow(part.bytes);
        if (part.pauseAfterMs > 0)
            d->pause.start(part.pauseAfterMs);
    }
    if (d->pending.empty() && !d->pause.isActive() && d->session.closeRequested())
        close();
}

void LpdConnection::close()
{
    if (!d->active || d->ending)
        return;
    d->ending = true;
    d->pause.stop();
    for (const ReplyPart& part : d->pending)
        writeNow(part.bytes);
    d->pending.clear();
    // The socket closes once its last bytes are out; nothing more is read from it.
    if (d->readable)
        d->readable->setEnabled(false);
    if (d->descriptor >= 0 && d->unsent.isEmpty())
        closeSocket();
    d->session.finish();
    d->active = false;
    emit closed(this);
}

void LpdConnection::abandon()
{
    d->ending = true;
    d->active = false;
    d->pause.stop();
    d->pending.clear();
    d->unsent.clear();
    closeSocket();
}

void LpdConnection::closeSocket()
{
    if (d->descriptor < 0)
        return;
    d->readable.reset();
    d->writable.reset();
    closeDescriptor(d->descriptor);
    d->descriptor = -1;
}

// A socket still sending its last reply bytes outlives its connection until they are out.
void LpdConnection::releaseSocket()
{
    if (d->descriptor < 0)
        return;
    if (d->unsent.isEmpty() || !QCoreApplication::instance())
        return closeSocket();
    d->readable.reset();
    d->writable.reset();
    new LingeringSend(d->descriptor, std::move(d->unsent));
    d->descriptor = -1;
}
