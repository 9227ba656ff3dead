// Files read with the system's own calls, as the interpreter's file objects make them.
#pragma once

#include <fcntl.h>

#include <cerrno>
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

  // As `open` asks the system for a file that it reads.
  static constexpr int kFlags = O_RDONLY | O_CLOEXEC;

 private:
  Object filename_;
  int descriptor_ = -1;
};

}  // namespace velkardune
