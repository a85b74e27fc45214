#ifndef EPROJECTELEMENTMANAGER_H
#define EPROJECTELEMENTMANAGER_H

#include "eprojectelementstore.h"

#include <memory>

// The project's element stores, one per element kind. A new manager has the
// store of eight-node bricks (kind 6) and no other.
class PROJECTMANAGER_EXPORT EProjectElementManager
{
public:
    static constexpr int KindCount = 16;

    EProjectElementManager();
    ~EProjectElementManager();
    EProjectElementManager(const EProjectElementManager &) = delete;
    EProjectElementManager &operator=(const EProjectElementManager &) = delete;

    // The store of the given kind, or null when there is none. The host's API
    // names it manager(), though what it returns is a store.
    EProjectElementStore *manager(int kind) const
    {
        return kind >= 0 && kind < KindCount ? m_stores[kind].get() : nullptr;
    }
    // Replaces the store of a kind; null leaves the kind without a store.
    void setStore(int kind, std::unique_ptr<EProjectElementStore> store);

private:
    std::unique_ptr<EProjectElementStore> m_stores[KindCount];
};

#endif // EPROJECTELEMENTMANAGER_H
