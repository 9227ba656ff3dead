// Texts in the order of Python's `sorted`, without the interpreter's sort.
#pragma once

#include <Python.h>

#include <cstdint>
#include <span>
#include <vector>

namespace velkardune {

// The places of `texts`, each an exact `str`, in ascending order of code points; equal texts keep
// their order, as in a stable sort. Exact texts compare without running code, so nothing can change
// or free them while they are sorted.
std::vector<std::uint32_t> code_point_order(std::span<PyObject* const> texts);

}  // namespace velkardune
