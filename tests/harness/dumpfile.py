"""The records of a `marc-import --dump` text, the Python tests' one reading of it.

Each line is one record, nodes first, fields separated by one blank:
    N <id> <flag> <x> <y> <z>
    E <id> <flag> <typeCode> <s0> ... <s7>
Coordinates are the shortest text that reads back to the same double, so
float() gives each one exactly."""

import pathlib


def read_dump(path):
    """(nodes, bricks): nodes as (id, flag, x, y, z), bricks as (id, flag, typeCode, s0, ..., s7)."""
    nodes, bricks = [], []
    for number, line in enumerate(pathlib.Path(path).read_text().splitlines(), 1):
        f = line.split(" ")
        if f[0] == "N" and len(f) == 6:
            nodes.append((int(f[1]), int(f[2]), float(f[3]), float(f[4]), float(f[5])))
        elif f[0] == "E" and len(f) == 12:
            bricks.append(tuple(int(v) for v in f[1:]))
        else:
            raise ValueError(f"{path}:{number}: no dump record: {line!r}")
    return nodes, bricks
