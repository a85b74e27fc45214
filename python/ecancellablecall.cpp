#include "ecancellablecall.h"
#include "epythonerror.h"

#include <ecancelpoll.h>
#include <ethreadfanout.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>

namespace py = pybind11;

namespace {

// A thread's first throw (or rethrow) takes its share of libstdc++'s
// thread-local data from malloc, as the module loaded the library after the
// start; where that fails, at a shortage of memory, the process ends. Taken
// before the work, the shortage is a std::bad_alloc caught as any other.
void takeExceptionState()
{
    // Kept in a volatile: the call is pure, and its result unused would be left out.
    volatile int uncaught = std::uncaught_exceptions();
    (void)uncaught;
}

} // namespace

bool runCancellably(const std::function<bool()> &work, std::atomic<bool> &cancelled,
                    const std::function<QString()> &stoppedText)
{
    takeExceptionState();
    bool result = false;
    std::exception_ptr failure;
    PyObject *interruptType = nullptr, *interruptValue = nullptr, *interruptTrace = nullptr;
    {
        py::gil_scoped_release release;
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        const auto run = [&] {
            // The host's exceptions (no memory for a store's chunk) reach the caller.
            takeExceptionState();
            try {
                result = work();
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
            finished.notify_one();
        };
        // Started as the host starts its threads, signals blocked: SIGINT goes to Python's thread.
        EThreadFanOut::Thread worker;
        try {
            worker = EThreadFanOut::startThread(run, EThreadFanOut::SystemStackBytes);
        } catch (const std::system_error &) {
            run();
        }
        // A look costs a wake-up and the GIL for a moment: every 2 ms keeps the
        // wait for the look a small part of the 50 ms a Ctrl-C may take to end the call.
        constexpr auto LookEvery = std::chrono::milliseconds(2);
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            if (finished.wait_for(lock, LookEvery, [&] { return done; }) || interruptType)
                continue;
            lock.unlock();
            {
                py::gil_scoped_acquire gil;
                if (PyErr_CheckSignals() != 0) {
                    PyErr_Fetch(&interruptType, &interruptValue, &interruptTrace);
                    cancelled.store(true, std::memory_order_relaxed);
                }
            }
            lock.lock();
        }
        lock.unlock();
        if (worker.joinable())
            worker.join();
    }
    if (interruptType) {
        // A Ctrl-C that stopped the work carries the work's own word on it, "Cancelled by user!".
        if (!result && !failure && PyErr_GivenExceptionMatches(interruptType, PyExc_KeyboardInterrupt)) {
            const QString text = stoppedText();
            if (!text.isEmpty()) {
                PyErr_NormalizeException(&interruptType, &interruptValue, &interruptTrace);
                const py::tuple args = py::make_tuple(text.toStdString());
                PyObject_SetAttrString(interruptValue, "args", args.ptr());
            }
        }
        PyErr_Restore(interruptType, interruptValue, interruptTrace);
        throw py::error_already_set();
    }
    if (failure)
        std::rethrow_exception(failure);
    // A Ctrl-C after the last look still ends the call.
    if (PyErr_CheckSignals() != 0)
        throw py::error_already_set();
    return result;
}

void gatherCancellably(const std::function<bool(const std::atomic<bool> *cancelFlag)> &work, const EDeckName &deck,
                       const py::object &filename)
{
    std::atomic<bool> cancelled{false};
    bool noMemory = false;
    const bool done = runCancellably(
        [&] {
            try {
                return work(&cancelled);
            } catch (const std::bad_alloc &) {
                noMemory = true;
                return false;
            }
        },
        cancelled, [] { return ECancelPoll::cancelledText(); });
    if (noMemory)
        raiseNoMemory(deck, filename);
    if (!done)
        raisePythonError("cancelled", ECancelPoll::cancelledText(), filename);
}
