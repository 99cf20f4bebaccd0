#include "core/SessionTable.h"

#include "core/Tlpdconnection.h"

SessionTable::~SessionTable()
{
    clearForShutdown();
}

SessionNode* SessionTable::append(std::unique_ptr<Tlpdconnection> connection)
{
    auto* node = new SessionNode;
    node->Connection = std::move(connection);
    node->Previous = m_last;
    if (m_last)
        m_last->Next = node;
    else
        m_first = node;
    m_last = node;
    ++m_count;
    return node;
}

void SessionTable::unlink(SessionNode* node)
{
    if (node->Previous)
        node->Previous->Next = node->Next;
    else
        m_first = node->Next;
    if (node->Next)
        node->Next->Previous = node->Previous;
    else
        m_last = node->Previous;
    --m_count;
}

void SessionTable::remove(SessionNode* node)
{
    unlink(node);
    delete node;
}

void SessionTable::clearForShutdown()
{
    while (m_first) {
        SessionNode* node = m_first;
        unlink(node);
        if (node->Connection)
            node->Connection->abandon();
        delete node;
    }
}
