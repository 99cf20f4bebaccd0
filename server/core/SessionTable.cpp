/*
 * Keeps the accepted connections in a doubly linked list of heap entries, each owning its
 * connection; append links at the tail, remove unlinks and frees, and the destructor clears
 * through the shutdown path, so no connection runs its session end.
 */
#include "core/SessionTable.h"

#include "core/LpdConnection.h"

SessionTable::~SessionTable()
{
    clearForShutdown();
}

SessionEntry* SessionTable::append(std::unique_ptr<LpdConnection> connection)
{
    auto* node = new SessionEntry;
    node->connection = std::move(connection);
    node->previous = m_last;
    // An empty table has no last entry, so the new node becomes the first as well.
    if (m_last)
        m_last->next = node;
    else
        m_first = node;
    m_last = node;
    ++m_count;
    return node;
}

void SessionTable::unlink(SessionEntry* node)
{
    if (node->previous)
        node->previous->next = node->next;
    else
        m_first = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else
        m_last = node->previous;
    --m_count;
}

void SessionTable::remove(SessionEntry* node)
{
    unlink(node);
    delete node;
}

void SessionTable::clearForShutdown()
{
    while (m_first) {
        SessionEntry* node = m_first;
        unlink(node);
        // An entry may hold no connection, so it is checked before abandon.
        if (node->connection)
            node->connection->abandon();
        delete node;
    }
}
