#ifndef AHEADREAL_H
#define AHEADREAL_H

#include <QtGlobal>

// A real that a read-ahead worker read: the field at data[start] of its
// segment, read by getReal, ends at data[end] with this value.
struct AheadReal {
    quint32 start;
    quint32 end;
    double value;
};

#endif // AHEADREAL_H
