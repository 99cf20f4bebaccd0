// Placeholder until the protocol lands: accepts nothing, closes at once.
#include "core/Tlpdconnection.h"

#include "core/Clock.h"

#include <QTcpSocket>

struct Tlpdconnection::Private
{
    ConnectionContext context;
    QTcpSocket* socket = nullptr;
    bool active = true;
    qint64 lastActivity = 0;
    QByteArray peerText;
};

Tlpdconnection::Tlpdconnection(const ConnectionContext& context, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->context = context;
    d->lastActivity = context.clock->nowMs();
}

Tlpdconnection::~Tlpdconnection()
{
    Close();
}

void Tlpdconnection::attachSocket(QTcpSocket* socket)
{
    d->socket = socket;
    socket->setParent(this);
}

bool Tlpdconnection::active() const
{
    return d->active;
}

qint64 Tlpdconnection::lastActivity() const
{
    return d->lastActivity;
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

void Tlpdconnection::Close()
{
    if (!d->active)
        return;
    if (d->socket)
        d->socket->disconnectFromHost();
    d->active = false;
    emit closed(this);
}

void Tlpdconnection::abandon()
{
    d->active = false;
    if (d->socket)
        d->socket->abort();
}
