#include "common/files.h"

#include <unistd.h>

#include <array>

#include "common/error.h"

namespace velkardune {
namespace {

// As much as a text file asks of its buffer at a time.
constexpr std::size_t kChunk = 8192;

[[noreturn]] void raise_os_error(Handle filename) {
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
  raise_pending();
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

}  // namespace velkardune
