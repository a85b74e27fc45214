#ifndef EMESHBINDING_H
#define EMESHBINDING_H

#include <pybind11/pybind11.h>

#include <evtkgrid.h>

#include <atomic>
#include <functional>

class EDeckName;

// The whole mesh of a deck for the package's read_mesh and read_mesh_arrays:
// adds _core.read_deck_mesh and _core.element_table to the module.
void addMeshBinding(pybind11::module_ &module);

// Builds a grid of `deck` (`build` takes the cancel flag) as gatherCancellably
// runs work: KeyboardInterrupt("Cancelled by user!") at a cancel, MemoryError
// where the memory runs out.
EVtkGrid buildGrid(const std::function<EVtkGrid(const std::atomic<bool> *cancelFlag)> &build, const EDeckName &deck,
                   const pybind11::object &filename);

#endif // EMESHBINDING_H
