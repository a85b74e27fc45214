// Exports one function and defines no initPlugin for a plugin loader to find.
extern "C" __attribute__((visibility("default"))) int notAPlugin()
{
    return 0;
}
