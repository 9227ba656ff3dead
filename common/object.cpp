#include "common/object.h"

namespace velkardune {

Text interned(std::string_view name) {
  Object text = to_object(name);
  PyUnicode_InternInPlace(&text.ptr());
  return Text::known(std::move(text));
}

PyObject* Key::intern() const {
  *interned_ = interned(text_).release().ptr();
  return *interned_;
}

Value::Value(std::string_view text)
    : Object(checked(PyUnicode_DecodeUTF8(text.data(), std::ssize(text), "surrogatepass"))) {}

}  // namespace velkardune
