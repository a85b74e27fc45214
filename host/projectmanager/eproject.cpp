/*
 * Constructs the node store before the element manager, and destroys them in reverse.
 */
#include "eproject.h"

EProject::EProject() = default;

EProject::~EProject() = default;
