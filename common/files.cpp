#include "common/files.h"

#include <unistd.h>

#include <array>
#include <string_view>

#include "common/call.h"
#include "common/error.h"
#include "common/imports.h"
#include "common/text.h"

namespace velkardune {
namespace {

// As much as a text file asks of its buffer at a time.
constexpr std::size_t kChunk = 8192;

constinit Library posix_path{"pathlib"_k, "PosixPath"_k};
constinit Library own_open{"_io"_k, "open"_k};
constinit Library own_stat{"posix"_k, "stat"_k};

[[noreturn]] void raise_os_error(Handle filename) {
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
  raise_pending();
}

// The module of that name in `sys.modules`, if it is a module. Reading it runs no Python code.
Object loaded_module(Handle name) {
  Object module = steal(PyImport_GetModule(name.ptr()));
  if (!module && PyErr_Occurred() != nullptr) raise_pending();
  return module && PyModule_Check(module.ptr()) ? module : Object();
}

// Whether `module.name` is `expected` now; a name or module that is gone is only a "no".
bool holds(Handle module_name, Handle name, Handle expected) {
  const Object module = loaded_module(module_name);
  if (!module) return false;
  PyObject* const found = PyDict_GetItemWithError(PyModule_GetDict(module.ptr()), name.ptr());
  if (found == nullptr && PyErr_Occurred() != nullptr) raise_pending();
  return found == expected.ptr();
}

// Whether the methods of `type` that the system's own calls stand in for are pathlib's: functions
// whose namespace is pathlib's. Kept for the class's version tag, which any change of the class
// or a base renews and which is never given twice.
bool has_pathlib_methods(PyTypeObject* type) {
  static unsigned int known_version = 0;
  if (class_version(type) != 0 && class_version(type) == known_version) return true;
  const Object pathlib = loaded_module("pathlib"_k);
  if (!pathlib) return false;
  PyObject* const names = PyModule_GetDict(pathlib.ptr());
  for (const Key name : {"__fspath__"_k, "is_dir"_k, "stat"_k, "open"_k, "read_text"_k}) {
    PyObject* const method = _PyType_Lookup(type, Handle(name).ptr());  // Runs no Python code.
    if (method == nullptr || !PyFunction_Check(method) || PyFunction_GET_GLOBALS(method) != names) {
      return false;
    }
  }
  known_version = class_version(type);  // The look-ups gave it one, if it had none.
  return true;
}

// Whether pathlib's methods would make the same system calls: their own code, calling the
// interpreter's own `os.stat` and `io.open`.
bool pathlib_calls_the_system(PyTypeObject* type) {
  return has_pathlib_methods(type) && holds("os"_k, "stat"_k, own_stat) &&
         holds("io"_k, "open"_k, own_open);
}

// The errors for which pathlib's `is_dir` says no, where it does not raise.
bool means_no_directory(int error) {
  return error == ENOENT || error == ENOTDIR || error == EBADF || error == ELOOP;
}

// 0, or -1 with `errno` saying why.
int system_stat(const SystemName& name, struct stat& status) {
  return system_call([&] { return ::stat(name.c_str(), &status); });
}

// "\r\n" and "\r" as "\n", as a text file reads them.
Object universal_newlines(Object text) {
  if (PyUnicode_FindChar(text.ptr(), '\r', 0, PyUnicode_GET_LENGTH(text.ptr()), 1) == -1) {
    return text;
  }
  const Object joined = checked(PyUnicode_Replace(text.ptr(), "\r\n"_k.ptr(), "\n"_k.ptr(), -1));
  return checked(PyUnicode_Replace(joined.ptr(), "\r"_k.ptr(), "\n"_k.ptr(), -1));
}

}  // namespace

OpenFile::OpenFile(Handle filename, const char* name) : filename_(borrow(filename)) {
  descriptor_ = system_call([&] { return ::open(name, kFlags); });
  if (descriptor_ < 0) raise_os_error(filename_);
}

OpenFile::~OpenFile() {
  ::close(descriptor_);
}

std::size_t OpenFile::read_into(std::string& content) const {
  std::array<char, kChunk> chunk;  // Filled by the read, as far as it says.
  const ssize_t count =
      system_call([&] { return ::read(descriptor_, chunk.data(), chunk.size()); });
  if (count < 0) raise_os_error(filename_);
  content.append(chunk.data(), static_cast<std::size_t>(count));
  return static_cast<std::size_t>(count);
}

std::string OpenFile::read_to_end() const {
  std::string content;
  while (read_into(content) > 0) {
  }
  return content;
}

std::optional<SystemName> own_path_name(Handle path) {
  PyTypeObject* const type = Py_TYPE(path.ptr());
  if (type != reinterpret_cast<PyTypeObject*>(Handle(posix_path).ptr())) return std::nullopt;
  if (!pathlib_calls_the_system(type)) return std::nullopt;
  Object text = checked(PyOS_FSPath(path.ptr()));
  if (!PyUnicode_Check(text.ptr())) return std::nullopt;
  Object encoded = none_on({PyExc_UnicodeEncodeError},
                           [&] { return checked(PyUnicode_EncodeFSDefault(text.ptr())); });
  if (encoded.is_none()) return std::nullopt;
  if (bytes_view(encoded).find('\0') != std::string_view::npos) return std::nullopt;
  return SystemName{std::move(text), std::move(encoded)};
}

bool is_directory(const SystemName& name) {
  struct stat status{};
  if (system_stat(name, status) == 0) return S_ISDIR(status.st_mode);
  if (means_no_directory(errno)) return false;
  raise_os_error(name.text);
}

struct stat file_status(const SystemName& name) {
  struct stat status{};
  if (system_stat(name, status) != 0) raise_os_error(name.text);
  return status;
}

Object read_utf8_text(const SystemName& name) {
  checked(PySys_Audit("open", "Osi", name.text.ptr(), "r", OpenFile::kFlags));
  const std::string content = OpenFile(name.text, name.c_str()).read_to_end();
  return universal_newlines(
      checked(PyUnicode_DecodeUTF8(content.data(), std::ssize(content), nullptr)));
}

}  // namespace velkardune
