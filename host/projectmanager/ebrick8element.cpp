/*
 * Builds the brick record and checks its byte layout and tetrahedron slot mapping at compile time,
 * so a change that shifts either one stops the build.
 */
#include "ebrick8element.h"

#include <cstddef>

// Zeroes all eight slots, so a slot never set reads as 0, just as one out of range does.
EBrick8Element::EBrick8Element() : m_nodes{}
{
}

EBrick8Element::~EBrick8Element() = default;

// The record's layout is part of the host's interface. A 32-bit build has it as
// written: pointer 0-3, ID word 4-7, type code 8-11, 12-23 three words, weight
// 24-31, attribute word 32-35, 36-39, node slots from 40 on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(void *) != 4
                  || (offsetof(EBrick8Element, typeCode) == 8 && offsetof(EBrick8Element, group) == 12
                      && offsetof(EBrick8Element, material) == 16 && offsetof(EBrick8Element, property) == 20
                      && offsetof(EBrick8Element, weight) == 24 && offsetof(EBrick8Element, reserved) == 36
                      && sizeof(EBrick8Element) == 72),
              "32-bit layout of EBrick8Element");
// The pointer takes 0-7, which moves the ID word to 8-11. The three words end at 27, and four
// bytes of padding align weight to 32. Node slots run from 48 to 79.
static_assert(sizeof(void *) != 8
                  || (offsetof(EBrick8Element, typeCode) == 12 && offsetof(EBrick8Element, group) == 16
                      && offsetof(EBrick8Element, material) == 20 && offsetof(EBrick8Element, property) == 24
                      && offsetof(EBrick8Element, weight) == 32 && offsetof(EBrick8Element, reserved) == 44
                      && sizeof(EBrick8Element) == 80),
              "64-bit layout of EBrick8Element");
#pragma GCC diagnostic pop

// Corner 4 does not exist, but setTetraCorner() uses its slot, 1 << 3 = 8, as the end of corner
// 3's loop.
static_assert(EBrick8Element::tetraCornerSlot(0) == 0 && EBrick8Element::tetraCornerSlot(1) == 1
                  && EBrick8Element::tetraCornerSlot(2) == 2 && EBrick8Element::tetraCornerSlot(3) == 4
                  && EBrick8Element::tetraCornerSlot(4) == EBrick8Element::NodeCount,
              "a tetrahedron's corners fill slots 0, 1, 2-3 and 4-7");
