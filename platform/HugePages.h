#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// An allocator for the large arrays that a step reads at random places, one
// or a few per agent: on a field of millions of cells nearly every such read
// would otherwise also miss the address translation cache. Large blocks are
// aligned to 2 MiB and offered to the kernel for huge pages; where it declines
// nothing changes but the speed.
//
// The memory comes zeroed from the system and value-initialised elements are
// not written: an array sized once starts as all zeros and holds memory only
// in the pages that something is stored in, so a field of millions of cells
// that are nearly all untouched costs what is touched. An array that shrinks
// and grows again finds in its new elements what they held before, which
// suits lists that are written before they are read. For element types whose
// value-initialised state is all zero bits.
//
// An array written only at scattered places (kHuge false) keeps the small
// pages: there every scattered write would take a whole huge page.
template <class T, bool kHuge = true> class HugePageAllocator {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);

public:
  using value_type = T;
  template <class U> struct rebind {
    using other = HugePageAllocator<U, kHuge>;
  };

  HugePageAllocator() = default;
  template <class U> HugePageAllocator(const HugePageAllocator<U, kHuge>&) {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
#if defined(__linux__)
    if (bytes >= kHugeFrom) {
      // Mapped with a huge page to spare, so that the block can start on one.
      const std::size_t rounded = Rounded(bytes);
      void* mapped = mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapped == MAP_FAILED) throw std::bad_alloc();
      auto* const start = static_cast<char*>(mapped);
      const std::size_t skip = (kHugePage - reinterpret_cast<std::uintptr_t>(start) % kHugePage) % kHugePage;
      if (skip > 0) munmap(start, skip);
      munmap(start + skip + rounded, kHugePage - skip);
#if defined(MADV_HUGEPAGE)
      if constexpr (kHuge) madvise(start + skip, rounded, MADV_HUGEPAGE);
#endif
      return reinterpret_cast<T*>(start + skip);
    }
#endif
    if (void* p = std::calloc(bytes == 0 ? 1 : bytes, 1)) return static_cast<T*>(p);
    throw std::bad_alloc();
  }
  void deallocate(T* p, [[maybe_unused]] std::size_t n) {
#if defined(__linux__)
    if (n * sizeof(T) >= kHugeFrom) {
      munmap(p, Rounded(n * sizeof(T)));
      return;
    }
#endif
    std::free(p);
  }

  template <class U> void construct(U*) noexcept {}
  template <class U, class... Args> void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U> bool operator==(const HugePageAllocator<U, kHuge>&) const { return true; }

private:
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  static constexpr std::size_t kHugeFrom = std::size_t{4} << 20;
  static std::size_t Rounded(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }
};
