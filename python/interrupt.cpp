#include "python/interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>

#include "python/ref.h"

namespace _gorvex {

namespace {

// The main thread's token: one for the process, since only the main thread's
// work is ever cancelled by a signal.
kxbase::CancelToken g_token;

// The handler ours chains to, written by the main thread before ours is
// installed and read by ours only while it is.
struct sigaction g_previous;

// The interpreter's main thread: fixed when first asked (0: not known yet).
std::atomic<unsigned long> g_main_ident{0};

void on_sigint(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  g_token.cancel();
  errno = saved_errno;
  if (g_previous.sa_flags & SA_SIGINFO) {
    g_previous.sa_sigaction(sig, info, context);
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
  }
}

// Whether the calling thread (holding the interpreter lock) is the main one.
bool on_main_thread() {
  unsigned long main = g_main_ident.load(std::memory_order_relaxed);
  if (main == 0) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    Ref threading = Ref::steal(PyImport_ImportModule("threading"));
    Ref thread = threading ? Ref::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr)) : Ref();
    Ref ident = thread ? Ref::steal(PyObject_GetAttrString(thread.get(), "ident")) : Ref();
    if (ident && PyLong_Check(ident.get())) main = PyLong_AsUnsignedLong(ident.get());
    PyErr_Clear();
    PyErr_Restore(type, value, trace);
    if (main == 0 || main == static_cast<unsigned long>(-1)) return false;
    g_main_ident.store(main, std::memory_order_relaxed);
  }
  return PyThread_get_thread_ident() == main;
}

}  // namespace

InterruptScope::InterruptScope() {
  if (!on_main_thread()) return;
  token_ = &g_token;
  scope_.emplace(token_);
  struct sigaction current {};
  if (sigaction(SIGINT, nullptr, &current) != 0) return;
  const bool has_function = (current.sa_flags & SA_SIGINFO) ||
                            (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
  if (!has_function) return;
  g_previous = current;
  struct sigaction ours {};
  ours.sa_sigaction = on_sigint;
  ours.sa_mask = current.sa_mask;
  ours.sa_flags = (current.sa_flags | SA_SIGINFO) & ~SA_RESETHAND;
  chained_ = sigaction(SIGINT, &ours, nullptr) == 0;
  // A SIGINT that came while this call still held the lock (converting its
  // arguments, say) reached Python's handler alone: the work stops at once
  // for it too. The signal is handed back to Python, whose handler runs
  // when the call raises.
  if (chained_ && PyOS_InterruptOccurred()) {
    g_token.cancel();
    PyErr_SetInterruptEx(SIGINT);
  }
}

InterruptScope::~InterruptScope() {
  if (chained_) sigaction(SIGINT, &g_previous, nullptr);
}

void begin_call() noexcept {
  const unsigned long main = g_main_ident.load(std::memory_order_relaxed);
  if (main != 0 && PyThread_get_thread_ident() == main) g_token.reset();
}

PyObject* raise_interrupted() noexcept {
  PyGILState_STATE gil = PyGILState_Ensure();
  g_token.reset();
  // The handler runs here, on the main thread, as it would have between two
  // bytecodes; a handler that raises nothing still ends the stopped call.
  if (PyErr_CheckSignals() == 0 && !PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
  PyGILState_Release(gil);
  return nullptr;
}

}  // namespace _gorvex
