#pragma once

#include <atomic>
#include <version>

// Atomic operations on a plain object, for data that only some steps share
// between threads. The standard's std::atomic_ref where the library has it;
// the WebAssembly toolchain's library predates it, and there the compiler's
// atomic builtins stand in for the few operations the step uses.
#if defined(__cpp_lib_atomic_ref)
template <class T> using AtomicRef = std::atomic_ref<T>;
#else
template <class T> class AtomicRef {
public:
  explicit AtomicRef(T& value) : value_(&value) {}
  T load(std::memory_order order) const { return __atomic_load_n(value_, Builtin(order)); }
  T fetch_add(T delta, std::memory_order order) const {
    return __atomic_fetch_add(value_, delta, Builtin(order));
  }
  bool compare_exchange_weak(T& expected, T desired, std::memory_order order) const {
    return __atomic_compare_exchange_n(value_, &expected, desired, true, Builtin(order), Builtin(order));
  }
  T fetch_or(T bits, std::memory_order order) const {
    return __atomic_fetch_or(value_, bits, Builtin(order));
  }
  T fetch_and(T bits, std::memory_order order) const {
    return __atomic_fetch_and(value_, bits, Builtin(order));
  }

private:
  static int Builtin(std::memory_order order) {
    switch (order) {
    case std::memory_order_relaxed:
      return __ATOMIC_RELAXED;
    case std::memory_order_consume:
      return __ATOMIC_CONSUME;
    case std::memory_order_acquire:
      return __ATOMIC_ACQUIRE;
    case std::memory_order_release:
      return __ATOMIC_RELEASE;
    case std::memory_order_acq_rel:
      return __ATOMIC_ACQ_REL;
    default:
      return __ATOMIC_SEQ_CST;
    }
  }
  T* value_;
};
#endif
