// Placeholder until the spool store lands.
#include "spool/Recovery.h"

void loadoldjobs(const RecoveryInput&) {}
