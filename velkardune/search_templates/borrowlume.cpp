// Lowers the scheduling priority of a worker process, and reports every decision.
#include "common/common.h"

namespace velkardune {
namespace {

constexpr Key kDiagnostic = "BorrowlumeDiagnostic"_k;
constexpr Key kError = "BorrowlumeError"_k;
constexpr Key kSubService = "search"_k;
constexpr Key kComponent = "borrowlume"_k;

// Attribute names that diagnostic_dict reads one by one, so each must exist on the record declared
// in the module body. "extra" is absent because its contents are merged in separately.
constexpr Key kMetadataFields[] = {"requested"_k,       "applied"_k,         "skipped"_k,
                                   "failed"_k,          "changed"_k,         "pid"_k,
                                   "platform_system"_k, "platform_family"_k, "native_value"_k,
                                   "failure_detail"_k,  "reason"_k};

enum class Outcome { kSkipped, kChanged, kFailed };

// What is known of one request, however it ends.
struct Attempt {
  // Only a failure clears "applied": a skipped "normal" reports requested "normal", applied
  // "normal" and changed false, while a failed "idle" reports applied None. At most one of the
  // three flags is true, since they derive from one outcome.
  Object diagnostic(Outcome outcome, Handle reason = Py_None, Handle detail = Py_None) const {
    return callee(global(kDiagnostic))(
        {{"requested"_k, profile},
         {"applied"_k, outcome == Outcome::kFailed ? none() : profile},
         {"skipped"_k, outcome == Outcome::kSkipped},
         {"failed"_k, outcome == Outcome::kFailed},
         {"changed"_k, outcome == Outcome::kChanged},
         {"pid"_k, pid},
         {"platform_system"_k, system},
         {"platform_family"_k, family},
         {"native_value"_k, native_value},
         {"failure_detail"_k, detail},
         {"reason"_k, reason}});
  }

  Object profile;
  Object pid;
  Object system;
  Object family;
  // Stays None until the lookup succeeds, so a failed diagnostic shows whether the native value
  // had been found before things went wrong.
  Object native_value = none();
};

// None gives an empty dictionary, and a value that is not a diagnostic goes through to_dict as it
// is. For a diagnostic, "extra" is merged last, so an entry there replaces a field of the same
// name.
Object diagnostic_dict(Handle diagnostic) {
  if (diagnostic.is_none()) return dict_of();
  if (!is_instance(diagnostic, global(kDiagnostic))) return to_dict(diagnostic);
  Object metadata = dict_of();
  for (const Key field : kMetadataFields) set_item(metadata, field, attr(diagnostic, field));
  callee(metadata, "update"_k)({to_dict(attr(diagnostic, "extra"_k))});
  return metadata;
}

// The base class receives the message alone, so the metadata does not appear in the error's text;
// callers read it from the attribute, already flattened to a dictionary.
void initialise_error(Handle self, Handle message, Handle metadata) {
  set_attr(self, "metadata"_k, diagnostic_dict(metadata));
  super_init(global(kError), self)({message});
}

Object new_error(Handle message, Handle diagnostic) {
  return callee(global(kError))({message, {"metadata"_k, diagnostic}});
}

// The record goes straight to the root logger's handlers, whatever level any logger is set to.
void log_to_root(Handle event, Key level, Key message, Handle metadata) {
  const Object logging = global("logging"_k);
  const Object root = callee(logging, "getLogger"_k)();
  if (!truth(attr(root, "handlers"_k))) return;

  const Object event_metadata = to_dict(metadata);
  // With setdefault, an "event" or "surface" that the metadata already carries, for instance
  // through the diagnostic's "extra", wins over these values.
  callee(event_metadata, "setdefault"_k)({"event"_k, event});
  callee(event_metadata, "setdefault"_k)({"surface"_k, "local_signal_search"_k});
  const Object logger = global("_LOGGER"_k);
  // The arguments follow makeRecord's positional order: name, level, file, line, message,
  // arguments, exception info, function. The "extra" entries become attributes of the record, and
  // makeRecord raises KeyError if one collides with a built-in attribute, hence the prefixed
  // names.
  const Object record = callee(
      logger, "makeRecord"_k)({attr(logger, "name"_k),
                               attr(logging, level),
                               global("__file__"_k),
                               0,
                               message,
                               tuple_of(),
                               none(),
                               "_emit_priority_event"_k,
                               {"extra"_k, dict_of({{"velkardune_sub_service"_k, kSubService},
                                                    {"velkardune_component"_k, kComponent},
                                                    {"velkardune_metadata"_k, event_metadata}})}});
  // Calling handle directly passes over the loggers' level check, but the root's filters and each
  // handler's own level still apply.
  callee(root, "handle"_k)({record});
}

// Sends the event twice, through the library's surface log and to the root handlers, from the same
// flattened metadata. Only "error" selects the failure text and ERROR level; a skipped request is
// therefore told apart by its metadata, not by its message.
void emit_priority_event(Handle event, Handle diagnostic) {
  const Object metadata = diagnostic_dict(diagnostic);
  const bool failed = equal(event, "error"_k);
  const Key message = failed ? "borrowlume failed"_k : "borrowlume applied"_k;
  callee(global("log_library_surface_event"_k))({"Local signal search"_k,
                                                 event,
                                                 {"sub_service"_k, kSubService},
                                                 {"component"_k, kComponent},
                                                 {"information"_k, message},
                                                 {"metadata"_k, metadata},
                                                 {"logger"_k, global("_LOGGER"_k)},
                                                 {"stacklevel"_k, 3}});
  log_to_root(event, failed ? "ERROR"_k : "INFO"_k, message, metadata);
}

Object own_pid() {
  return callee(global("os"_k), "getpid"_k)();
}

// The comparison is by exact name: "Darwin" gives "posix", and a name in neither group gives
// "unsupported" instead of raising.
Key platform_family(Handle system) {
  if (equal(system, "Windows"_k)) return "windows"_k;
  return contains(global("_POSIX_SYSTEMS"_k), system) ? "posix"_k : "unsupported"_k;
}

// Expects a lower profile: apply_borrowlume has already returned for "normal". On Linux "idle"
// becomes 19; on Windows it becomes psutil's idle class. A Windows request for another profile
// falls through to the unsupported error.
Object native_priority_value(Handle priority, Handle system) {
  // psutil has these two on Windows only, so they cannot be read when the module loads.
  if (equal(system, "Windows"_k)) {
    const Object psutil = global("psutil"_k);
    if (equal(priority, "below_normal"_k)) return attr(psutil, "BELOW_NORMAL_PRIORITY_CLASS"_k);
    if (equal(priority, "idle"_k)) return attr(psutil, "IDLE_PRIORITY_CLASS"_k);
  }
  if (contains(global("_POSIX_SYSTEMS"_k), system)) {
    return item(global("_POSIX_NATIVE_VALUES"_k), priority);
  }
  // The caller's attempt is not available here, so a fresh one is built around the current process
  // id. When apply_borrowlume is the caller, it catches this error and reports its own attempt,
  // with the target's pid.
  const Attempt attempt{borrow(priority), own_pid(), borrow(system), "unsupported"_k};
  const Object message = concat({"borrowlume ", text_form(priority), " unsupported on ",
                                 text_form(truthy_or(system, "unknown platform"_k))});
  raise(new_error(message, attempt.diagnostic(Outcome::kFailed, "unsupported_platform"_k)));
}

Object sanitize_failure_detail(Handle failure) {
  return callee(global("_scrub_log_detail"_k))({error_summary(failure)});
}

Object reported(Key event, Object diagnostic) {
  emit_priority_event(event, diagnostic);
  return diagnostic;
}

// Logs the failure before raising, so the event exists even if a caller swallows the error. The
// scrubbed detail serves both the diagnostic and the message, and the original exception becomes
// the cause.
[[noreturn]] void fail(const Attempt& attempt, Handle failure) {
  const Object detail = sanitize_failure_detail(failure);
  const Object diagnostic =
      reported("error"_k, attempt.diagnostic(Outcome::kFailed, type_name(failure), detail));
  raise_from(
      failure,
      new_error(concat({"borrowlume ", text_form(attempt.profile), " failed: ", text_form(detail)}),
                diagnostic));
}

Object apply_borrowlume(Handle priority, Handle pid) {
  Attempt attempt;
  // Validation and the pid conversion run outside the try block, so a bad argument raises its own
  // error and no event is logged.
  attempt.profile = callee(global("dovetack"_k), "validate_borrowlume"_k)({priority});
  // Only None selects the current process; a pid of 0 is kept as given.
  attempt.pid = pid.is_none() ? own_pid() : integer_form(pid);
  attempt.system = callee(global("platform"_k), "system"_k)();
  attempt.family = to_object(platform_family(attempt.system));
  // "normal" leaves the process untouched and does not restore anything: one already at nice 19
  // stays there.
  if (equal(attempt.profile, "normal"_k)) {
    return reported("decision"_k, attempt.diagnostic(Outcome::kSkipped, "normal_noop"_k));
  }
  try {
    // Stored before psutil is called, so that if nice(10) is refused the diagnostic still carries
    // 10.
    attempt.native_value = native_priority_value(attempt.profile, attempt.system);
    const Object process = callee(global("psutil"_k), "Process"_k)({attempt.pid});
    callee(process, "nice"_k)({attempt.native_value});
  } catch (const Error& error) {
    const Except handling(error, PyExc_Exception);
    // An unsupported-platform error arrives here too, so callers see the same wrapped form, with
    // the type of the underlying failure as "reason", whichever step failed.
    fail(attempt, error.exception());
  }
  // Reported outside the try block: an exception from logging must not be turned into a failed
  // priority change once the priority has been set.
  return reported("decision"_k, attempt.diagnostic(Outcome::kChanged));
}

}  // namespace

VELKARDUNE_MODULE(borrowlume, "Worker priority profiles.") {
  constexpr Key kTelemetry = "velkardune.telemetry.logging_style"_k;
  for (const Key name : {"logging"_k, "os"_k, "platform"_k}) module.import(name);
  module.import_from("typing"_k, {"Any"_k, "Mapping"_k});
  module.import("velkardune.config.dovetack"_k);
  module.set("_scrub_log_detail"_k, import_from(kTelemetry, "_scrub"_k));
  module.import_from(kTelemetry, {"log_library_surface_event"_k});
  module.import("psutil"_k);

  module.set("_LOGGER"_k, callee(global("logging"_k), "getLogger"_k)({"velkardune.search"}));
  // Spelled as platform.system() returns them. Both platform_family and native_priority_value
  // consult this set, so a system added here must also accept the nice values below.
  module.set("_POSIX_SYSTEMS"_k, frozenset_of({"Linux", "Darwin", "FreeBSD", "OpenBSD", "NetBSD"}));
  // A higher nice value means a lower priority. A new profile needs an entry here as well as a
  // Windows branch in native_priority_value.
  module.set("_POSIX_NATIVE_VALUES"_k, dict_of({{"below_normal"_k, 10}, {"idle"_k, 19}}));

  // Field names must stay in step with the keywords passed by Attempt::diagnostic and with
  // kMetadataFields.
  module.add(
      Class(kDiagnostic.view(), "What became of one request for a worker priority.")
          .record({"requested: str", "applied: str | None", "skipped: bool", "failed: bool",
                   "changed: bool", "pid: int", "platform_system: str", "platform_family: str",
                   "native_value: Any = None", "failure_detail: str | None = None",
                   "reason: str | None = None", "extra: Mapping[str, Any] = field(dict)"}));
  module.add(
      Class(kError.view(), "Raised when a requested non-normal worker priority cannot be applied.")
          .base(PyExc_RuntimeError)
          .method<initialise_error>(
              "__init__(self, message: str, *, "
              "metadata: Mapping[str, Any] | BorrowlumeDiagnostic | None = None) -> None"));

  module.def<apply_borrowlume>(
      "apply_borrowlume(priority: str, *, pid: int | None = None) -> BorrowlumeDiagnostic",
      "Apply the requested profile to one process. \"normal\" is a no-op; the lower profiles fail "
      "loudly when the host does not support the requested native setting.");
  module.def<platform_family>("_platform_family(system: str) -> str");
  module.def<native_priority_value>("_native_priority_value(priority: str, system: str) -> Any");
  module.def<emit_priority_event>(
      "_emit_priority_event(event: str, diagnostic: BorrowlumeDiagnostic) -> None");
  module.def<diagnostic_dict>(
      "_diagnostic_dict(diagnostic: Mapping[str, Any] | BorrowlumeDiagnostic | None) "
      "-> dict[str, Any]");
  module.def<sanitize_failure_detail>("_sanitize_failure_detail(exc: BaseException) -> str");
}

}  // namespace velkardune
