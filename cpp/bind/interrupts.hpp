// The host's side of a native loop's Ctrl-C (see quorlin/interrupt.hpp): the loop's calling
// thread, when it is the interpreter's main thread, takes the interpreter's lock briefly and
// runs the pending signals' handlers; the exception a handler raised is kept until the call
// returns, and raised by the call in place of whatever the loop threw on its way out, so no
// signal is lost. Included by each module file once.
#pragma once
#include <nanobind/nanobind.h>
#include <pthread.h>

#include <atomic>
#include <exception>

#include "quorlin/interrupt.hpp"

namespace qbind::interrupts {

namespace nb = nanobind;

// Signals' handlers run on the main thread alone, so a look from any other thread is skipped
// without touching the interpreter (nor its lock). A forked child's one thread is its main one.
inline std::atomic<unsigned long> main_thread{0};

// The exception a handler raised, kept on the thread that looked until its call raises it.
class Kept {
 public:
  bool held() const { return raised_ != nullptr; }
  // Takes the exception set on this thread (with the interpreter's lock held).
  void take() {
    drop();
#if PY_VERSION_HEX >= 0x030C0000
    raised_ = PyErr_GetRaisedException();
#else
    PyObject *type = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &raised_, &traceback);
    PyErr_NormalizeException(&type, &raised_, &traceback);
    if (raised_ != nullptr && traceback != nullptr) PyException_SetTraceback(raised_, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
#endif
    // A handler that raised leaves an exception; be sure of one.
    if (raised_ == nullptr) raised_ = PyObject_CallNoArgs(PyExc_KeyboardInterrupt);
  }
  // Sets it again as this thread's exception, and lets it go.
  void raise() {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(raised_);
#else
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject *>(Py_TYPE(raised_))), raised_,
                  PyException_GetTraceback(raised_));
#endif
    raised_ = nullptr;
  }

 private:
  void drop() { Py_CLEAR(raised_); }
  PyObject *raised_ = nullptr;
};
inline thread_local Kept kept;

inline bool look() {
  if (PyThread_get_thread_ident() != main_thread.load(std::memory_order_relaxed)) return false;
  // A thread that takes the lock while the interpreter shuts down never returns.
#if PY_VERSION_HEX >= 0x030D0000
  if (Py_IsFinalizing()) return false;
#else
  if (_Py_IsFinalizing()) return false;
#endif
  const PyGILState_STATE state = PyGILState_Ensure();
  const bool raised = PyErr_CheckSignals() != 0;
  if (raised) kept.take();
  PyGILState_Release(state);
  return raised;
}

// The exception of a call that a handler's exception ended: that exception, which wins over any
// other error the loop met while its threads stopped (Interrupted with none kept is a
// KeyboardInterrupt). What another module's core threw, and any other exception while nothing is
// kept, pass on to the other translators (the modules share them).
inline void translate(const std::exception_ptr &error, void *) {
  try {
    std::rethrow_exception(error);
  } catch (const quorlin::Interrupted &interrupted) {
    if (interrupted.origin() != &quorlin::signal_check) throw;
    if (kept.held())
      kept.raise();
    else
      PyErr_SetNone(PyExc_KeyboardInterrupt);
  } catch (...) {
    if (!kept.held()) throw;
    kept.raise();
  }
}

inline void after_fork_in_child() { main_thread.store(PyThread_get_thread_ident(), std::memory_order_relaxed); }

// At the module's import, with the interpreter's lock held.
inline void install(nb::module_ &) {
  nb::object main = nb::module_::import_("threading").attr("main_thread")();
  main_thread.store(nb::cast<unsigned long>(main.attr("ident")), std::memory_order_relaxed);
  pthread_atfork(nullptr, nullptr, after_fork_in_child);
  nb::register_exception_translator(translate);
  quorlin::signal_check.store(look, std::memory_order_relaxed);
}

}  // namespace qbind::interrupts
