/*
 * Gives the fields shared by all element kinds their starting values, before a derived constructor
 * sets its node slots.
 */
#include "eprojectelement.h"

EProjectElement::EProjectElement()
    : id(0x7FFFFFFFu),
      flag(1u),
      typeCode(0),
      group(0),
      material(0),
      property(0),
      weight(1.0),
      edgeCount(8u),
      lineStyle(12u),
      faceStyle(12u),
      faceCount(5u),
      hidden(0u),
      reserved(0)
{
}

EProjectElement::~EProjectElement() = default;
