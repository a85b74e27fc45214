#include <cstdlib>

extern "C" int otherQtCoreVersion();

// A plugin built against the other Qt: the host must refuse it before it loads
// it, so this entry point is never reached.
extern "C" __attribute__((visibility("default"))) void *initPlugin(void *)
{
    std::abort();
    return reinterpret_cast<void *>(static_cast<long>(otherQtCoreVersion()));
}
