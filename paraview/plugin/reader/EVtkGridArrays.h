#ifndef EVTKGRIDARRAYS_H
#define EVTKGRIDARRAYS_H

#include <evtkgrid.h>

class vtkUnstructuredGrid;

// The grid as VTK's, its arrays taken over without a copy where VTK can hold
// them as they are (freed by VTK through the function it is handed) or copied
// on a few threads: points and `node_id`, the cells with `element_id` and
// `marc_type`, and the sets, as the `--mesh` file holds them.
class EVtkGridArrays
{
public:
    // Fills `output` from `grid`, whose arrays it takes: `grid` is left without them.
    static void fill(vtkUnstructuredGrid *output, EVtkGrid &grid);
};

#endif // EVTKGRIDARRAYS_H
