// The memory contract of search workers: the default ceiling, the readings that enforce it, and the
// number of workers that a host can hold. A reading that cannot be taken is None, never a number.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "common/common.h"
#include "common/files.h"
#include "common/gibibytes.h"
#include "common/recognise.h"

namespace velkardune {
namespace {

constexpr int kBytesPerKib = 1024;
constexpr double kDefaultLimitGib = 4.0;

template <class Convert>
Object none_unless_numeric(const Convert& convert) {
  return none_on({PyExc_TypeError, PyExc_ValueError, PyExc_OverflowError}, convert);
}

Object worker_memory_gib_to_bytes(Handle value) {
  return gib_to_bytes(value, global("BYTES_PER_GIB"_k));
}

// `line.startswith(label)`, where `prefix` is the label's own text. A line comes from a file object
// that a caller may have replaced, so it is of no type until checked: only a real text is read in
// place.
bool starts_with(Handle line, Handle label, std::string_view prefix) {
  if (is_exactly(line, PyUnicode_Type)) return TextView(line)->starts_with(prefix);
  return truth(callee(line, "startswith"_k)({label}));
}

// The first line that starts with `label` and has a second word decides; its unit is not read.
Object labelled_kib(Handle lines, Handle label) {
  const TextView prefix(label);
  for (const Object& line : elements_of(lines)) {
    if (!starts_with(line, label, *prefix)) continue;
    const Object words = callee(line, "split"_k)();
    if (length(words) >= 2) return multiply(integer_form(item(words, 1)), kBytesPerKib);
  }
  return none();
}

// The second word of a deciding line, in bytes.
Object word_kib(std::string_view word) {
  return multiply(integer_form(to_object(word)), kBytesPerKib);
}

// `labelled_kib` of the lines of a text that is all ASCII, in plain C++: lines end at "\n", "\r"
// or both, as a text file's universal newlines do, and words are split where `str.split()` splits
// them. Nothing when no line of `text` decides yet.
std::optional<std::string_view> labelled_word(std::string_view text, std::string_view prefix) {
  const auto is_space = [](char c) { return Py_UNICODE_ISSPACE(static_cast<unsigned char>(c)); };
  while (!text.empty()) {
    // Two searches for one byte each, which the library makes many bytes at a time.
    const std::size_t feed = std::min(text.find('\n'), text.size());
    const std::size_t end = std::min(text.substr(0, feed).find('\r'), feed);
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.starts_with(prefix)) continue;
    const auto word_starts = std::ranges::find_if_not(line, is_space);
    const auto word_ends = std::find_if(word_starts, line.end(), is_space);
    const auto second_starts = std::find_if_not(word_ends, line.end(), is_space);
    if (second_starts == line.end()) continue;
    return std::string_view(second_starts, std::find_if(second_starts, line.end(), is_space));
  }
  return std::nullopt;
}

bool is_ascii(std::string_view text) {
  unsigned char bits = 0;
  for (const char c : text) bits |= static_cast<unsigned char>(c);  // No branch: many at a time.
  return bits < 0x80;
}

constinit BuiltinFunction system_open{"io", "open"};
constinit Library bytes_file{"io"_k, "BytesIO"_k};
constinit Library text_file{"io"_k, "TextIOWrapper"_k};

// `labelled_kib(open(path, "r", encoding="utf-8"), label)` while `open` is the interpreter's own
// and the path is ASCII, read with the same system calls but for those that ask what kind of file
// it is. Text that is not all ASCII, which could be anything to the decoder, is then decoded by a
// text file of the same kind over the same bytes.
std::optional<Object> read_labelled_kib(Handle path, Handle label) {
  const auto name = ascii_view(path);
  if (!name || !system_open.is(builtin("open"_k))) return std::nullopt;
  checked(PySys_Audit("open", "Osi", path.ptr(), "r", OpenFile::kFlags));
  const std::string terminated(*name);
  const OpenFile file(path, terminated.c_str());
  const TextView prefix(label);
  std::string content;
  std::size_t scanned = 0;
  bool ascii = true;
  for (bool more = true; more;) {
    more = file.read_into(content) > 0;
    const std::string_view fresh = std::string_view(content).substr(scanned);
    ascii = ascii && is_ascii(fresh);
    if (!ascii) continue;
    // A line is whole once its end is read; at the end of the file, so is the last one.
    const std::size_t last_end = fresh.find_last_of("\r\n");
    const std::size_t whole = !more ? fresh.size() : last_end == fresh.npos ? 0 : last_end + 1;
    if (const auto word = labelled_word(fresh.substr(0, whole), *prefix)) return word_kib(*word);
    scanned += whole;
  }
  if (ascii) return none();
  const Object bytes = callee(bytes_file)({to_bytes(content)});
  return labelled_kib(callee(text_file)({bytes, {"encoding"_k, "utf-8"_k}}), label);
}

Object proc_file_bytes(Handle path, Handle label) {
  return none_on({PyExc_OSError, PyExc_ValueError, PyExc_TypeError}, [&] {
    if (auto read = read_labelled_kib(path, label)) return std::move(*read);
    const Object file = callee(builtin("open"_k))({path, "r"_k, {"encoding"_k, "utf-8"_k}});
    return or_none(with(file, [&](Handle lines) { return labelled_kib(lines, label); }));
  });
}

Object meminfo_bytes(Handle field_name) {
  return proc_file_bytes("/proc/meminfo"_k, concat({text_form(field_name), ":"}));
}

Object proc_status_rss_bytes(Handle pid) {
  return proc_file_bytes(concat({"/proc/", text_form(integer_form(pid)), "/status"}), "VmRSS:"_k);
}

Object sysconf_total_memory_bytes() {
  const Object answers = none_on({PyExc_AttributeError, PyExc_ValueError, PyExc_OSError}, [] {
    return tuple_of({callee(global("os"_k), "sysconf"_k)({"SC_PAGE_SIZE"_k}),
                     callee(global("os"_k), "sysconf"_k)({"SC_PHYS_PAGES"_k})});
  });
  if (answers.is_none()) return none();
  return none_unless_numeric([&] {
    const Object page_size = integer_form(item(answers, 0));
    Object total = multiply(page_size, integer_form(item(answers, 1)));
    return compare(total, Py_GT, 0) ? total : none();
  });
}

// psutil is imported only when it is asked, so that everything else works without it.
template <class Read>
Object ask_psutil(const Read& read) {
  const Object psutil = none_on({PyExc_ImportError}, [] { return import_module("psutil"_k); });
  if (psutil.is_none()) return none();
  return none_on({PyExc_Exception}, [&] { return read(psutil); });
}

Object psutil_virtual_memory() {
  return ask_psutil([](Handle psutil) { return callee(psutil, "virtual_memory"_k)(); });
}

Object psutil_rss_bytes(Handle pid) {
  return ask_psutil([&](Handle psutil) {
    const Object process = callee(psutil, "Process"_k)({integer_form(pid)});
    Object resident = integer_form(attr(callee(process, "memory_info"_k)(), "rss"_k));
    // psutil says 0 of a process that has ended but not been waited for.
    const bool ended = !truth(resident) && equal(callee(process, "status"_k)(), "zombie"_k);
    return ended ? none() : resident;
  });
}

Object virtual_memory_bytes(Key field) {
  const Object memory = by_name<psutil_virtual_memory>();
  if (memory.is_none()) return none();
  return none_on({PyExc_AttributeError, PyExc_TypeError, PyExc_ValueError, PyExc_OverflowError},
                 [&] { return integer_form(attr(memory, field)); });
}

Object total_memory_bytes() {
  Object total = by_name<meminfo_bytes>({"MemTotal"_k});
  if (total.is_none()) total = by_name<sysconf_total_memory_bytes>();
  return total.is_none() ? virtual_memory_bytes("total"_k) : total;
}

Object available_memory_bytes() {
  Object available = by_name<meminfo_bytes>({"MemAvailable"_k});
  return available.is_none() ? virtual_memory_bytes("available"_k) : available;
}

Object process_rss_bytes(Handle pid) {
  const Object target = pid.is_none() ? callee(global("os"_k), "getpid"_k)() : integer_form(pid);
  Object resident = by_name<proc_status_rss_bytes>({target});
  return resident.is_none() ? by_name<psutil_rss_bytes>({target}) : resident;
}

Object recommended_worker_count(Handle limit_gib, Handle total_bytes, Handle cpu_count,
                                Handle memory_fraction) {
  const Object total =
      total_bytes.is_none() ? by_name<total_memory_bytes>() : integer_form(total_bytes);
  if (total.is_none() || compare(total, Py_LE, 0)) return none();
  const Object per_worker =
      none_unless_numeric([&] { return by_name<worker_memory_gib_to_bytes>({limit_gib}); });
  if (per_worker.is_none()) return none();
  const Object fraction = none_unless_numeric([&] { return float_form(memory_fraction); });
  if (fraction.is_none() || compare(fraction, Py_LE, 0)) return none();

  const Object by_memory = integer_form(floor_divide(multiply(total, fraction), per_worker));
  const Object processors =
      cpu_count.is_none() ? callee(global("os"_k), "cpu_count"_k)() : integer_form(cpu_count);
  if (processors.is_none()) return to_object(1);
  return at_least(1, compare(processors, Py_LT, by_memory) ? processors : by_memory);
}

}  // namespace

VELKARDUNE_MODULE(_fennickdew, "The memory contract of search workers.") {
  module.import("os"_k);
  module.set("DEFAULT_SEARCH_TEMPLATE_TIMEOUT_SECONDS"_k, 300.0);
  module.set("BYTES_PER_GIB"_k, kBytesPerGib);
  module.set("DEFAULT_WORKER_MEMORY_LIMIT_GIB"_k, kDefaultLimitGib);
  module.set("DEFAULT_WORKER_MEMORY_LIMIT_BYTES"_k, gib_to_bytes(to_object(kDefaultLimitGib)));
  module.set("RECOMMENDED_WORKER_MEMORY_FRACTION"_k, 0.8);

  module.def<worker_memory_gib_to_bytes>("worker_memory_gib_to_bytes(value: float) -> int",
                                         "Return a ceiling in whole bytes, at least 1.");
  module.def<meminfo_bytes>("_meminfo_bytes(field_name: str) -> int | None");
  module.def<sysconf_total_memory_bytes>("_sysconf_total_memory_bytes() -> int | None");
  module.def<psutil_virtual_memory>("_psutil_virtual_memory() -> object | None");
  module.def<total_memory_bytes>("total_memory_bytes() -> int | None",
                                 "Return the host's memory, or None if it cannot be read.");
  module.def<available_memory_bytes>(
      "available_memory_bytes() -> int | None",
      "Return the memory that is available now, or None if it cannot be read.");
  module.def<proc_status_rss_bytes>("_proc_status_rss_bytes(pid: int) -> int | None");
  module.def<psutil_rss_bytes>("_psutil_rss_bytes(pid: int) -> int | None");
  module.def<process_rss_bytes>(
      "process_rss_bytes(pid: int | None = None) -> int | None",
      "Return the resident memory of a process, by default this one. None is no sign of headroom.");
  module.def<recommended_worker_count>(
      "recommended_worker_count(*, "
      "worker_memory_limit_gib: float = DEFAULT_WORKER_MEMORY_LIMIT_GIB, "
      "total_bytes: int | None = None, cpu_count: int | None = None, "
      "memory_fraction: float = RECOMMENDED_WORKER_MEMORY_FRACTION) -> int | None",
      "Return how many workers the memory and the processors hold, at least 1, or None.");
}

}  // namespace velkardune
