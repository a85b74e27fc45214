#include "eprojectelementstore.h"

EProjectElementStore::EProjectElementStore() : limit(-1)
{
}

EProjectElementStore::~EProjectElementStore() = default;
