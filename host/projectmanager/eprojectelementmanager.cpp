/*
 * Fills and changes the table of stores, indexed by element kind, that owns each store.
 */
#include "eprojectelementmanager.h"
#include "ebrick8elementstore.h"

EProjectElementManager::EProjectElementManager()
{
    m_stores[EBrick8Element::Kind] = std::make_unique<EBrick8ElementStore>();
}

EProjectElementManager::~EProjectElementManager() = default;

void EProjectElementManager::setStore(int kind, std::unique_ptr<EProjectElementStore> store)
{
    // Replacing a store destroys the old one with its elements, so pointers from manager() to it
    // dangle.
    if (kind >= 0 && kind < KindCount)
        m_stores[kind] = std::move(store);
}
