// The portable Linux build links the C++ and GCC runtimes statically and
// the C library dynamically. Those static runtimes, built against this
// machine's C library, call two of its newest functions (the unwinder's
// _dl_find_object, C library 2.35; random_device's arc4random, 2.36), which
// would keep the program off older systems; the C library's headers from
// 2.38 on also rename the integer conversions (strtol to __isoc23_strtol).
// The portable build defines all of them itself (portable_glibc_exports.cc)
// from older calls; this file declares the implementations, which the tests
// compare with the C library's own. Safe from any thread.
#ifndef THROVA_PLATFORM_PORTABLE_GLIBC_H
#define THROVA_PLATFORM_PORTABLE_GLIBC_H

#include <cstdint>

namespace throva {

// The fields of the C library's struct dl_find_object that the unwinder
// reads, in its layout.
struct FoundObject {
  unsigned long long flags;
  void* map_start;
  void* map_end;
  void* link_map;
  void* eh_frame;
  unsigned long long reserved[7];
};

// Finds the loaded object that holds `pc` through dl_iterate_phdr (C
// library 2.2.5): its mapping and its exception-handling frame table.
// Returns 0, or -1 when no object holds `pc`.
int find_object_holding(void* pc, FoundObject* found);

// 32 random bits from the kernel (getrandom, C library 2.25).
uint32_t random_word();

}  // namespace throva

#endif
