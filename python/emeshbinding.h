#ifndef EMESHBINDING_H
#define EMESHBINDING_H

#include <pybind11/pybind11.h>

// The whole mesh of a deck for the package's read_mesh and read_mesh_arrays:
// adds _core.read_deck_mesh and _core.element_table to the module.
void addMeshBinding(pybind11::module_ &module);

#endif // EMESHBINDING_H
