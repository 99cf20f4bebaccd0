#include "core/LpdListener.h"

#include <unistd.h>

LpdListener::~LpdListener()
{
    stopListening();
}

int LpdListener::nextDescriptor()
{
    if (m_accepted.empty())
        return -1;
    const int descriptor = m_accepted.front();
    m_accepted.pop_front();
    return descriptor;
}

void LpdListener::stopListening()
{
    close();
    for (const int descriptor : m_accepted)
        ::close(descriptor);
    m_accepted.clear();
}

void LpdListener::incomingConnection(qintptr descriptor)
{
    m_accepted.push_back(int(descriptor));
}
