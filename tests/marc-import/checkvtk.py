#!/usr/bin/env python3
"""Reads a .vtk file that marc-import wrote with meshio, a reader of its own, and
checks it against the --dump text of the same deck: the points are the nodes in
store order (coordinates bit for bit), the cells one tetra per brick, and each
cell names the brick's corner nodes (slots 0, 1, 2 and 4).

Usage: checkvtk.py OUT.vtk DECK.dump; exit status 0 when everything matches."""

import pathlib
import sys

import meshio

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "harness"))
from dumpfile import read_dump  # noqa: E402


def main(vtk_name, dump_name):
    node_records, brick_records = read_dump(dump_name)
    nodes = [(n[0], n[2:]) for n in node_records]
    # A tetrahedron's corners are the brick's slots 0, 1, 2 and 4.
    bricks = [(b[0], [b[3], b[4], b[5], b[7]]) for b in brick_records]

    mesh = meshio.read(vtk_name)
    errors = []
    if len(mesh.points) != len(nodes):
        errors.append(f"{len(mesh.points)} points, {len(nodes)} nodes")
    for i, (point, (_, xyz)) in enumerate(zip(mesh.points, nodes)):
        if tuple(float(v) for v in point) != xyz:
            errors.append(f"point {i} is {tuple(point)}, node {xyz}")
    node_ids = [int(v) for v in mesh.point_data.get("node_id", [])]
    if node_ids != [n[0] for n in nodes]:
        errors.append(f"node_id {node_ids}, nodes {[n[0] for n in nodes]}")

    blocks = [(block.type, block.data) for block in mesh.cells]
    if bricks:
        if [b[0] for b in blocks] != ["tetra"]:
            errors.append(f"cell blocks {[b[0] for b in blocks]}, expected one tetra block")
        else:
            cells = blocks[0][1]
            if len(cells) != len(bricks):
                errors.append(f"{len(cells)} cells, {len(bricks)} bricks")
            element_ids = [int(v) for v in mesh.cell_data["element_id"][0]]
            if element_ids != [b[0] for b in bricks]:
                errors.append(f"element_id {element_ids}, bricks {[b[0] for b in bricks]}")
            for cell, (element, corners) in zip(cells, bricks):
                named = [node_ids[int(p)] for p in cell]
                if named != corners:
                    errors.append(f"element {element} names {named}, expected {corners}")
    elif sum(len(b[1]) for b in blocks) != 0:
        errors.append("cells in a grid of no bricks")

    for error in errors:
        print(error)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
