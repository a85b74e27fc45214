/*
 * Passes the start and end of a deck import on to the node store and to each element store
 * present.
 */
#include "eproject.h"

EProject::EProject() = default;

EProject::~EProject() = default;

void EProject::expectDeck(qint64 deckBytes)
{
    nodeStore.expectBytes(deckBytes);
    for (int kind = 0; kind < EProjectElementManager::KindCount; ++kind) {
        // Null for a kind without a store, as with all but kind 6 in a new manager.
        if (EProjectElementStore *store = elementManager.manager(kind))
            store->expectBytes(deckBytes);
    }
}

void EProject::deckImported()
{
    nodeStore.settle();
    for (int kind = 0; kind < EProjectElementManager::KindCount; ++kind) {
        if (EProjectElementStore *store = elementManager.manager(kind))
            store->settle();
    }
}
