#include "common/containers.h"

#include "common/internals.h"  // _PyDict_NewPresized

namespace velkardune {
namespace {

Object filled(Object sequence, Values items) {
  PyObject** slot = PySequence_Fast_ITEMS(sequence.ptr());
  for (const Value& value : items) *slot++ = value.inc_ref().ptr();
  return sequence;
}

}  // namespace

Object dict_of(Entries entries) {
  Object dict = checked(_PyDict_NewPresized(std::ssize(entries)));
  for (const Entry& entry : entries) {
    checked(PyDict_SetItem(dict.ptr(), entry.key.ptr(), entry.value.ptr()));
  }
  return dict;
}

Object list_of(Values items) {
  return filled(checked(PyList_New(std::ssize(items))), items);
}

Object tuple_of(Values items) {
  return filled(checked(PyTuple_New(std::ssize(items))), items);
}

Object frozenset_of(Values items) {
  return to_frozenset(tuple_of(items));
}

Object to_dict(Handle source) {
  if (is_exactly(source, PyDict_Type)) return checked(PyDict_Copy(source.ptr()));
  return callee(reinterpret_cast<PyObject*>(&PyDict_Type))({source});
}

Object sorted(Handle source) {
  Object list = to_list(source);
  checked(PyList_Sort(list.ptr()));
  return list;
}

}  // namespace velkardune
