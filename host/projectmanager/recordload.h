#ifndef RECORDLOAD_H
#define RECORDLOAD_H

namespace RecordLoad {

// The field's value, read with one load of exactly its width, never merged with
// its neighbours into a wider one. An importer writes a record's fields just
// before a store copies the record, and a load wider than the writes it overlaps
// waits until they are done, where loads of the written widths are served from
// the writes at once.
template <typename T>
inline T asWritten(const T &field)
{
    return *static_cast<const volatile T *>(&field);
}

} // namespace RecordLoad

#endif // RECORDLOAD_H
