#pragma once

#include <memory>

class Tlpdconnection;

// One entry of the session table; it owns its connection.
struct SessionNode
{
    std::unique_ptr<Tlpdconnection> Connection;
    SessionNode* Previous = nullptr;
    SessionNode* Next = nullptr;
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

    SessionNode* first() const { return m_first; }
    bool isEmpty() const { return m_first == nullptr; }
    int count() const { return m_count; }

    // Appends an entry and returns it; its number is count() afterwards.
    SessionNode* append(std::unique_ptr<Tlpdconnection> connection);
    // Unlinks the entry and frees it with its connection.
    void remove(SessionNode* node);
    // Frees every entry without letting the connections run their session end.
    void clearForShutdown();

private:
    void unlink(SessionNode* node);

    SessionNode* m_first = nullptr;
    SessionNode* m_last = nullptr;
    int m_count = 0;
};
