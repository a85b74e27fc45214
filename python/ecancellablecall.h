#ifndef ECANCELLABLECALL_H
#define ECANCELLABLECALL_H

#include <pybind11/pybind11.h>

#include <QString>

#include <atomic>
#include <functional>

class EDeckName;

// Runs `work` on a thread of its own while the caller's thread, without the
// GIL, looks for Ctrl-C every 2 milliseconds (Python runs its SIGINT handler
// only on the main thread): a KeyboardInterrupt sets `cancelled`. Where no
// thread can be started, `work` runs on the caller's thread, without the look.
// An exception of `work`, or the interrupt, is raised in the caller; a
// KeyboardInterrupt that stopped the work carries `stoppedText()` as its text
// where that is not empty. Returns what `work` returned.
bool runCancellably(const std::function<bool()> &work, std::atomic<bool> &cancelled,
                    const std::function<QString()> &stoppedText);

// The module's own work on what a read of `deck` gave (arrays gathered, a grid
// built), run as runCancellably runs it: a Ctrl-C raises KeyboardInterrupt
// ("Cancelled by user!"), a shortage of memory MemoryError naming the deck.
// `work` takes the cancel flag and returns false where it stopped at it.
void gatherCancellably(const std::function<bool(const std::atomic<bool> *cancelFlag)> &work, const EDeckName &deck,
                       const pybind11::object &filename);

#endif // ECANCELLABLECALL_H
