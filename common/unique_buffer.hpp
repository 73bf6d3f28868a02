// Arrays whose elements are left uninitialised, with the standard library's call where it
// has one.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

namespace mosaico {

// std::make_unique_for_overwrite<T[]>(count); the same by hand where the library lacks it
// (the web build's).
template <class T>
requires std::is_unbounded_array_v<T> std::unique_ptr<T> MakeUniqueForOverwrite(std::size_t count) {
#if defined(__cpp_lib_smart_ptr_for_overwrite)
    return std::make_unique_for_overwrite<T>(count);
#else
    return std::unique_ptr<T>(new std::remove_extent_t<T>[count]);
#endif
}

}  // namespace mosaico
