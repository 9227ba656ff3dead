// While the interpreter shuts down, it ends a daemon thread that asks for the GIL with
// `pthread_exit`. That unwinds the thread's C++ frames, whose destructors would drop references
// without the GIL and crash the process.
//
// The linker (`--wrap`) sends the unwinder's question "what must this frame clean up?" here. On a
// forced unwind the thread is parked instead, before any destructor has run, until the process
// ends.
#include <unistd.h>
#include <unwind.h>

// NOLINTBEGIN(bugprone-reserved-identifier, readability-identifier-naming): the linker's names.
extern "C" {

_Unwind_Reason_Code __real___gxx_personality_v0(int, _Unwind_Action, _Unwind_Exception_Class,
                                                _Unwind_Exception*, _Unwind_Context*);

_Unwind_Reason_Code __wrap___gxx_personality_v0(int version, _Unwind_Action actions,
                                                _Unwind_Exception_Class kind,
                                                _Unwind_Exception* exception,
                                                _Unwind_Context* context) {
  if ((actions & _UA_FORCE_UNWIND) != 0) {
    for (;;) pause();
  }
  return __real___gxx_personality_v0(version, actions, kind, exception, context);
}
}
// NOLINTEND(bugprone-reserved-identifier, readability-identifier-naming)
