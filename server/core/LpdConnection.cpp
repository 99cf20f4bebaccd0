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
#include <utility>
#include <vector>

namespace {

// One read from the socket's buffer; the session writes file data in blocks this large.
constexpr size_t ReadBlock = 1 << 20;
// How long a closed connection's socket may still take to deliver its last reply bytes.
constexpr int SendLingerMs = 30000;
// How long it then waits for the client's end of stream before it closes.
constexpr int EndLingerMs = 5000;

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

// The orderly end of a closed connection's socket: its last reply bytes go out as the client
// takes them, then the sending side shuts down and what the client still sends is read and
// dropped until its end of stream. A socket closed with unread bytes would answer with a
// reset, and some systems then drop the text the client has not read yet. Each wait is
// bounded; the socket is closed when it runs out.
class SocketEnd final : public QObject
{
public:
    SocketEnd(int descriptor, QByteArray bytes)
        : QObject(QCoreApplication::instance()), m_descriptor(descriptor),
          m_bytes(std::move(bytes)), m_readable(descriptor, QSocketNotifier::Read)
    {
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, &QObject::deleteLater);
        connect(&m_readable, &QSocketNotifier::activated, this, &SocketEnd::drain);
        if (m_bytes.isEmpty()) {
            shutDownSending();
            return;
        }
        m_writable = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Write);
        connect(m_writable.get(), &QSocketNotifier::activated, this, &SocketEnd::sendMore);
        m_deadline.start(SendLingerMs);
    }
    ~SocketEnd() override { closeDescriptor(m_descriptor); }

private:
    void sendMore()
    {
        if (!sendSome(m_descriptor, m_bytes))
            return finish();
        if (m_bytes.isEmpty())
            shutDownSending();
    }

    void shutDownSending()
    {
        m_writable.reset();
        ::shutdown(m_descriptor, SHUT_WR);
        m_deadline.start(EndLingerMs);
    }

    // One block per wake-up, like a connection's read, so a client that keeps sending
    // holds no one up.
    void drain()
    {
        std::vector<char>& buffer = readBuffer();
        ssize_t got = 0;
        do {
            got = ::recv(m_descriptor, buffer.data(), buffer.size(), MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
        if (got == 0 || (got < 0 && !wouldBlock()))
            finish();
    }

    void finish()
    {
        m_readable.setEnabled(false);
        m_writable.reset();
        m_deadline.stop();
        deleteLater();
    }

    int m_descriptor;
    QByteArray m_bytes;
    QSocketNotifier m_readable;
    std::unique_ptr<QSocketNotifier> m_writable;
    QTimer m_deadline;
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

// One read per wake-up, then back to the event loop: a client that sends as fast as the
// disk takes it must leave the other clients, the listings and the driver their turns. The
// socket's notifier calls again while bytes wait, so a client waiting for its reply costs no
// read that finds nothing. Only the client's orderly end of stream completes a file that
// runs until the close; a reset or a read error cuts off what is unfinished.
void LpdConnection::readAvailable(bool notified)
{
    if (!d->active || d->descriptor < 0 || d->session.closeRequested())
        return;
    std::vector<char>& buffer = readBuffer();
    ssize_t count = 0;
    do {
        count = ::recv(d->descriptor, buffer.data(), buffer.size(), MSG_DONTWAIT);
    } while (count < 0 && errno == EINTR);
    if (count > 0) {
        d->session.feed(buffer.data(), count);
        return sendReplies();
    }
    if (count < 0 && wouldBlock()) {
        if (notified)
            d->session.readEmpty();
        return;
    }
    if (count == 0) {
        d->session.endOfStream();
    } else {
        if (notified)
            d->session.readFailed(errno);
        d->session.dropUnfinished();
    }
    sendReplies();
    close();
}

void LpdConnection::timeOut()
{
    if (!d->active)
        return;
    d->session.dropUnfinished();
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
    if (d->unsent.isEmpty())
        d->writable.reset();
}

void LpdConnection::sendPending()
{
    if (!d->active || d->descriptor < 0)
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

// The session end runs now; the socket ends in order on its own (SocketEnd), so the client
// still gets every reply and then an end of stream.
void LpdConnection::close()
{
    if (!d->active)
        return;
    d->active = false;
    d->pause.stop();
    for (const ReplyPart& part : d->pending)
        d->unsent.append(part.bytes);
    d->pending.clear();
    releaseSocket();
    d->session.finish();
    emit closed(this);
}

void LpdConnection::abandon()
{
    d->active = false;
    d->pause.stop();
    d->pending.clear();
    d->unsent.clear();
    d->readable.reset();
    d->writable.reset();
    if (d->descriptor >= 0)
        closeDescriptor(d->descriptor);
    d->descriptor = -1;
}

void LpdConnection::releaseSocket()
{
    if (d->descriptor < 0)
        return;
    d->readable.reset();
    d->writable.reset();
    const int descriptor = std::exchange(d->descriptor, -1);
    if (!QCoreApplication::instance())
        return closeDescriptor(descriptor);
    new SocketEnd(descriptor, std::exchange(d->unsent, {}));
}
