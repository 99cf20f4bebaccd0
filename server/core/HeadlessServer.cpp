/*
 * Plays the window's part on a server with no display. startUp runs the core and only then lets
 * control messages through. The Down message and shutDown both broadcast the Show message, so the
 * control panels look again.
 */
#include "core/HeadlessServer.h"

#include "common/ControlNames.h"
#include "core/ServerCore.h"

HeadlessServer::HeadlessServer(ServerCore& core, QObject* parent) : QObject(parent), m_core(core) {}

bool HeadlessServer::startUp()
{
    if (!m_core.startUp())
        return false;
    m_messagesReady = true;
    return true;
}

void HeadlessServer::shutDown()
{
    broadcastShow();
}

void HeadlessServer::setBroadcast(Broadcast broadcast)
{
    m_broadcast = std::move(broadcast);
}

void HeadlessServer::handleControlMessage(const QString& name)
{
    // Any other message, and every message before the start-up succeeded, is dropped.
    if (!m_messagesReady || name != QLatin1String(ControlNames::Down))
        return;
    // The control panels hear the same messages as from a server with a window.
    broadcastShow();
    // Queued, so endRequested is emitted from the event loop after this handler has returned.
    QMetaObject::invokeMethod(this, &HeadlessServer::endRequested, Qt::QueuedConnection);
}

void HeadlessServer::broadcastShow()
{
    if (m_broadcast)
        m_broadcast(QLatin1String(ControlNames::Show));
}
