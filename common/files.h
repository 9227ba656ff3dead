// Files read with the system's own calls, as the interpreter's file objects make them.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include "common/object.h"

namespace velkardune {

// One system call, made without the GIL, as the interpreter's own file objects make theirs. One
// that a signal interrupts is made again once the signal's handler, which may raise, has run.
template <class Call>
auto system_call(const Call& call) {
  for (;;) {
    PyThreadState* const thread = PyEval_SaveThread();
    const auto result = call();
    const int error = errno;
    PyEval_RestoreThread(thread);
    if (result >= 0 || error != EINTR) {
      errno = error;
      return result;
    }
    checked(PyErr_CheckSignals());
  }
}

// A file opened for reading, and closed when this goes. An OSError names `filename`.
class OpenFile {
 public:
  OpenFile(Handle filename, const char* name);
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  // Appends what the next read gives to `content`: nothing at the end of the file.
  std::size_t read_into(std::string& content) const;
  // All that is left to read.
  std::string read_to_end() const;

  // As `open` asks the system for a file that it reads.
  static constexpr int kFlags = O_RDONLY | O_CLOEXEC;

 private:
  Object filename_;
  int descriptor_ = -1;
};

// The name by which `open` and `os.stat` reach a path: its `os.fspath` text, and that text in the
// file system's encoding, ending in NUL.
struct SystemName {
  Object text;
  Object encoded;
  const char* c_str() const { return PyBytes_AS_STRING(encoded.ptr()); }
};

// The name of an exact `pathlib.PosixPath` while the methods that read it are pathlib's own and the
// `os.stat` and `io.open` that they call are the interpreter's own. Nothing for any other path, nor
// for a name that the system cannot take (an embedded NUL, an unencodable character), whose error
// pathlib then gives.
std::optional<SystemName> own_path_name(Handle path);

// `path.is_dir()` with one `stat`: False where it is missing or cannot be reached, as pathlib says.
bool is_directory(const SystemName& name);

// `path.stat()`, with one system call.
struct stat file_status(const SystemName& name);

// `path.read_text(encoding="utf-8")`: the same `open` audit event, the whole file decoded strictly
// in one go (an error gives positions in the whole text), then universal newlines.
Object read_utf8_text(const SystemName& name);

}  // namespace velkardune
