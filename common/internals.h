// For the few places that read what only CPython 3.11 offers: functions outside the stable API,
// such as `_PyObject_LookupAttr`, and the layout of its objects, such as a generator's code.
// Another version may rename, drop or rearrange them, so a build for one stops here until each
// reader that includes this header has been checked against it.
#pragma once

#include <Python.h>

#if PY_VERSION_HEX < 0x030B0000 || PY_VERSION_HEX >= 0x030C0000
#error "these are the internals of CPython 3.11: check each includer of common/internals.h"
#endif
