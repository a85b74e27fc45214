#include "eskain.h"

// Placeholder until the scanner lands: opens nothing.
struct ESkain::Private {};
ESkain::ESkain() : d(nullptr) {}
ESkain::~ESkain() = default;
bool ESkain::open(const char *, bool, int) { return false; }
bool ESkain::openWithBufferBytes(const char *, bool, int) { return false; }
void ESkain::close() {}
bool ESkain::isOpen() const { return false; }
int ESkain::readLine(char *, int) { return -1; }
bool ESkain::getLong(int *) { return false; }
bool ESkain::getReal(double *) { return false; }
void ESkain::skipRecord() {}
int ESkain::row() const { return 0; }
int ESkain::column() const { return 0; }
