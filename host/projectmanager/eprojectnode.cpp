#include "eprojectnode.h"

#include <cstddef>

EProjectNode::EProjectNode() : id(0x7FFFFFFFu), flag(1u), marker(0), layer(0), x(0.0), y(0.0), z(0.0)
{
}

EProjectNode::~EProjectNode() = default;

// The record's layout is part of the host's interface. A 32-bit build has it as
// written: pointer 0-3, ID word 4-7, 16-bit fields 8-11, doubles 16-39.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(void *) != 4
                  || (offsetof(EProjectNode, marker) == 8 && offsetof(EProjectNode, layer) == 10
                      && offsetof(EProjectNode, x) == 16 && offsetof(EProjectNode, y) == 24
                      && offsetof(EProjectNode, z) == 32 && sizeof(EProjectNode) == 40),
              "32-bit layout of EProjectNode");
static_assert(sizeof(void *) != 8
                  || (offsetof(EProjectNode, marker) == 12 && offsetof(EProjectNode, layer) == 14
                      && offsetof(EProjectNode, x) == 16 && offsetof(EProjectNode, y) == 24
                      && offsetof(EProjectNode, z) == 32 && sizeof(EProjectNode) == 40),
              "64-bit layout of EProjectNode");
#pragma GCC diagnostic pop
