/*
 * Starts a store unlimited: isFull() stays false while m_limit is negative.
 */
#include "eprojectelementstore.h"

EProjectElementStore::EProjectElementStore() : m_limit(-1)
{
}

EProjectElementStore::~EProjectElementStore() = default;
