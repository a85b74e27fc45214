/*
 * Defines the virtual destructor through which reporters can be deleted by base pointer.
 */
#include "eimportreporter.h"

EImportReporter::~EImportReporter() = default;
