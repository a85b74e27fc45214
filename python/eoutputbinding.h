#ifndef EOUTPUTBINDING_H
#define EOUTPUTBINDING_H

#include <pybind11/pybind11.h>

// The project's output file for the package's writers (the command line's
// convert): adds _core.OutputFile to the module.
void addOutputBinding(pybind11::module_ &module);

#endif // EOUTPUTBINDING_H
