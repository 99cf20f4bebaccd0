#pragma once

#include <memory>

class LpdConnection;

// One entry of the session table; it owns its connection.
struct SessionEntry
{
    std::unique_ptr<LpdConnection> connection;
    SessionEntry* previous = nullptr;
    SessionEntry* next = nullptr;
};

// The client sessions not freed yet, in the order they were accepted: a doubly linked list.
// Owned by the server core; main thread only.
class SessionTable
{
public:
    SessionTable() = default;
    ~SessionTable();
    SessionTable(const SessionTable&) = delete;
    SessionTable& operator=(const SessionTable&) = delete;

    SessionEntry* first() const { return m_first; }
    bool isEmpty() const { return m_first == nullptr; }
    int count() const { return m_count; }

    // Appends an entry and returns it; its number is count() afterwards.
    SessionEntry* append(std::unique_ptr<LpdConnection> connection);
    // Unlinks the entry and frees it with its connection.
    void remove(SessionEntry* node);
    // Frees every entry without letting the connections run their session end.
    void clearForShutdown();

private:
    void unlink(SessionEntry* node);

    SessionEntry* m_first = nullptr;
    SessionEntry* m_last = nullptr;
    int m_count = 0;
};
