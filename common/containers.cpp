#include "common/containers.h"

#include "common/call.h"
#include "common/convert.h"

namespace velkardune {
namespace {

Object filled(Object sequence, Values items) {
  PyObject** slot = PySequence_Fast_ITEMS(sequence.ptr());
  for (const Value& value : items) *slot++ = value.inc_ref().ptr();
  return sequence;
}

Object entry_or(Handle dict, Handle key, Handle fallback) {
  Object found = find_item(dict, key);
  return found ? found : borrow(fallback);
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
  return call(reinterpret_cast<PyObject*>(&PyDict_Type), {source});
}

Object sorted(Handle source) {
  Object list = to_list(source);
  checked(PyList_Sort(list.ptr()));
  return list;
}

Object get(Handle mapping, Handle key) {
  if (is_exactly(mapping, PyDict_Type)) return entry_or(mapping, key, Py_None);
  return call_method(mapping, "get"_k, {key});
}

Object get(Handle mapping, Handle key, Handle fallback) {
  if (is_exactly(mapping, PyDict_Type)) return entry_or(mapping, key, fallback);
  return call_method(mapping, "get"_k, {key, fallback});
}

}  // namespace velkardune
