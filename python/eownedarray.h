#ifndef EOWNEDARRAY_H
#define EOWNEDARRAY_H

#include <pybind11/numpy.h>

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

template <typename T, typename Allocator>
T *ownedData(std::vector<T, Allocator> &values)
{
    return values.data();
}

template <typename T, typename Deleter>
T *ownedData(std::unique_ptr<T[], Deleter> &values)
{
    return values.get();
}

// Hands an array's memory to NumPy without a copy: the capsule keeps its owner
// (a std::vector of any allocator, or a std::unique_ptr<T[]>) and frees it with
// the last view. An owner without memory gives an array of its own.
template <typename Owner>
auto ownedArray(Owner &&values, std::vector<pybind11::ssize_t> shape)
{
    using Kept = std::decay_t<Owner>;
    static_assert(!std::is_lvalue_reference_v<Owner>, "the array takes its memory over");
    auto kept = std::make_unique<Kept>(std::move(values));
    auto *memory = ownedData(*kept);
    using T = std::remove_pointer_t<decltype(memory)>;
    if (!memory)
        return pybind11::array_t<T>(shape);
    pybind11::capsule owner(kept.get(), [](void *held) { delete static_cast<Kept *>(held); });
    kept.release();
    return pybind11::array_t<T>(shape, memory, owner);
}

#endif // EOWNEDARRAY_H
