#ifndef EAHEADREAL_H
#define EAHEADREAL_H

#include <QtGlobal>

// A real that a read-ahead worker read: the field at data[start] of its
// segment, read by getReal, ends at data[end] with this value.
struct EAheadReal {
    quint32 start;
    quint32 end;
    double value;
};

#endif // EAHEADREAL_H
