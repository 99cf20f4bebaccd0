// Placeholder until the worker lands.
#include "spool/Tdespool.h"

Tdespool::Tdespool(Environment environment, QObject* parent)
    : QThread(parent), m_env(std::move(environment))
{
}

void Tdespool::RunPass() {}
