// Stands in for the core library of the Qt major version that the host does not
// run: a plugin linked against it names it among its dependencies.
extern "C" __attribute__((visibility("default"))) int otherQtCoreVersion()
{
    return 0;
}
