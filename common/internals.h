// For the few places that read what only CPython 3.11 offers: functions outside the stable API,
// such as `_PyObject_LookupAttr`, and the layout of its objects, such as a generator's code.
// Another version may rename, drop or rearrange them, so a build for one stops here until each
// reader that includes this header has been checked against it.
#pragma once

#include <Python.h>

#include <cstdint>

#if PY_VERSION_HEX < 0x030B0000 || PY_VERSION_HEX >= 0x030C0000
#error "these are the internals of CPython 3.11: check each includer of common/internals.h"
#endif

namespace velkardune {

// A class's version tag, or 0 while it has none. The interpreter gives a class a new tag whenever
// it or a base changes, and never gives a tag twice, so what is kept for a tag stands while the
// class has it.
inline unsigned int class_version(PyTypeObject* type) {
  return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
}

// Whether a profiler or tracer is set on this thread: it sees every call that Python code makes.
inline bool is_traced() {
  return PyThreadState_Get()->cframe->use_tracing != 0;
}

// A dictionary's version: renewed by every change to it and never given twice, a new dictionary's
// included, so that the same dictionary at the same version has the same entries.
inline std::uint64_t dict_version(PyObject* dict) {
  return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
}

// The head of a dictionary's table of keys; a table of indices follows it, then the entries.
struct DictKeysHead {
  // Of `kind`: keys of any type; exact texts only; exact texts shared by a class's instances.
  static constexpr std::uint8_t kGeneral = 0;
  static constexpr std::uint8_t kText = 1;
  static constexpr std::uint8_t kShared = 2;

  // An entry of a table whose keys are exact texts.
  struct TextEntry {
    PyObject* key;
    PyObject* value;  // Unused in shared keys: each instance has its own values.
  };

  Py_ssize_t references;
  std::uint8_t log2_size;
  std::uint8_t log2_index_bytes;
  std::uint8_t kind;
  std::uint32_t version;
  Py_ssize_t usable;
  Py_ssize_t entry_count;
};

// The offset of a `datetime.timezone`, a `timedelta`, which the module keeps in its first field.
inline PyObject* fixed_zone_offset(PyObject* zone) {
  struct FixedZone {
    PyObject_HEAD PyObject* offset;
    PyObject* name;
  };
  return reinterpret_cast<FixedZone*>(zone)->offset;
}

}  // namespace velkardune
