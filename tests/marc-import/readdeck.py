#!/usr/bin/env python3
"""Reads a Marc deck as its pre-processor writes it (fixed columns, keyword lines in
any case, element headers that give 0) and prints the records that the importer
stores, one line each in the form of `marc-import --dump`, nodes first:
    N <id> 1 <x> <y> <z>
    E <id> 1 80600 <n1> <n2> <n3> <n3> <n4> <n4> <n4> <n4>
Independent of the tool: fixed 10-column integers and 20-column reals with
Fortran exponents, and records continued on a second line after 16 fields, as
the Marc element library gives each type's node count. Doubles as Python's repr,
which reads back to the same double."""
import re
import sys

# Nodes per element of the types the real decks hold.
NODES_PER_TYPE = {7: 8, 21: 20, 114: 4, 127: 10, 134: 4}
FIELDS_PER_LINE = 16


def integers(line):
    return [int(line[i:i + 10]) for i in range(0, len(line.rstrip()), 10)]


def real(text):
    text = text.strip()
    # Fortran drops the exponent letter: 5.000000000000000-1 is 0.5.
    text = re.sub(r'(?<=[0-9.])([+-][0-9]+)$', r'e\1', text)
    return float(text)


def main(path):
    with open(path, newline='') as deck:
        lines = [line.rstrip('\r\n') for line in deck]
    nodes, elements = [], []
    i = 0
    while i < len(lines):
        word = lines[i].strip().lower()
        i += 1
        if word == 'coordinates':
            count = integers(lines[i])[1]
            i += 1
            for line in lines[i:i + count]:
                node_id = int(line[0:10])
                nodes.append((node_id, [real(line[10 + 20 * k:30 + 20 * k]) for k in range(3)]))
            i += count
        elif word == 'connectivity':
            i += 1  # the header: its count is not trusted
            while i < len(lines) and re.match(r'^\s*-?\d+\s+-?\d+', lines[i]):
                fields = integers(lines[i])
                element_id, element_type = fields[0], fields[1]
                wanted = 2 + NODES_PER_TYPE[element_type]
                i += 1
                while len(fields) < wanted:
                    fields += integers(lines[i])
                    i += 1
                if element_type == 134:
                    a, b, c, d = fields[2:6]
                    elements.append((element_id, [a, b, c, c, d, d, d, d]))
    for node_id, xyz in nodes:
        print('N', node_id & 0x7FFFFFFF, 1, *(repr(v) for v in xyz))
    for element_id, slots in elements:
        print('E', element_id & 0x7FFFFFFF, 1, 80600, *slots)


if __name__ == '__main__':
    main(sys.argv[1])
