#ifndef EPROJECT_H
#define EPROJECT_H

#include "eprojectelementmanager.h"
#include "eprojectnodestore.h"

// The host's current project: the data that importers bring in.
class PROJECTMANAGER_EXPORT EProject
{
public:
    EProject();
    ~EProject();
    EProject(const EProject &) = delete;
    EProject &operator=(const EProject &) = delete;

    // A deck of deckBytes is about to be imported: each store that may grow large
    // from it starts making its memory ready now. A deck's records take about
    // as many bytes as its text (1.2 and 1.7 times on the benchmark's fixed and free decks).
    void expectDeck(qint64 deckBytes);
    // The import has ended: the stores release the memory they made ready ahead
    // and did not use; the threads that made it wait, idle, until they grow again.
    void deckImported();

    EProjectNodeStore nodeStore;
    EProjectElementManager elementManager;
};

#endif // EPROJECT_H
