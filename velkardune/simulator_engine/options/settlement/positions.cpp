#include "velkardune/simulator_engine/options/settlement/positions.h"

#include "common/common.h"
#include "common/text_order.h"

namespace velkardune::settlement {
namespace {

// A quantity whose floating-point conversion runs no code, so that it may wait until every key is
// sorted: a float is its own conversion, and an integer's fails, if at all, as it would then.
bool converts_quietly(PyObject* quantity) {
  return PyFloat_CheckExact(quantity) || PyLong_CheckExact(quantity);
}

Object quantities_by_id(Handle positions) {
  Object quantities = dict_with_room(known_length(positions));
  for (const auto& [key, quantity] : items_of(positions)) {
    const Object id = text_form(key);
    set_item(quantities, id, float_form(quantity));
  }
  return quantities;
}

}  // namespace

Positions::Positions(Handle positions) {
  if (take_exact(positions)) return;
  ids_ = to_tuple(sorted(map_to_list(positions, text_form)));
  open_ = quantities_by_id(positions);
}

// The keys of an exact dictionary are distinct, and its walk in place runs no code.
bool Positions::take_exact(Handle positions) {
  if (!is_exactly(positions, PyDict_Type)) return false;
  const auto size = static_cast<std::size_t>(PyDict_GET_SIZE(positions.ptr()));
  std::vector<PyObject*> keys;
  keys.reserve(size);
  entries_.reserve(size);
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* quantity = nullptr;
  while (PyDict_Next(positions.ptr(), &position, &key, &quantity) != 0) {
    if (!PyUnicode_CheckExact(key) || !converts_quietly(quantity)) {
      entries_.clear();
      return false;
    }
    keys.push_back(key);
    entries_.push_back({borrow(key), borrow(quantity)});
  }

  places_ = code_point_order(keys);
  ids_ = checked(PyTuple_New(static_cast<Py_ssize_t>(size)));
  for (std::size_t rank = 0; rank < size; ++rank) {
    PyTuple_SET_ITEM(ids_.ptr(), rank, entries_[places_[rank]].id.inc_ref().ptr());
  }
  for (Entry& entry : entries_) {
    if (!PyFloat_CheckExact(entry.quantity.ptr())) entry.quantity = float_form(entry.quantity);
  }
  return true;
}

double Positions::take(std::size_t rank) {
  if (!open_) {
    Entry& entry = entries_[places_[rank]];
    entry.open = false;
    return PyFloat_AS_DOUBLE(entry.quantity.ptr());
  }
  PyObject* const id = PyTuple_GET_ITEM(ids_.ptr(), static_cast<Py_ssize_t>(rank));
  // A dictionary of floats that this call made and holds alone.
  const Object quantity = checked(_PyDict_Pop(open_.ptr(), id, nullptr));
  return PyFloat_AS_DOUBLE(quantity.ptr());
}

Object Positions::still_open() {
  if (open_) return open_;
  const auto open = std::ranges::count_if(entries_, &Entry::open);
  Object quantities = dict_with_room(static_cast<std::size_t>(open));
  for (const Entry& entry : entries_) {
    if (entry.open) checked(PyDict_SetItem(quantities.ptr(), entry.id.ptr(), entry.quantity.ptr()));
  }
  return quantities;
}

}  // namespace velkardune::settlement
