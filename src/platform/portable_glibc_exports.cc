// Linked into the portable build only: the program's own _dl_find_object
// and arc4random, which the statically linked C++ and GCC runtimes call
// instead of the C library's newer ones (see portable_glibc.h).
#include "platform/portable_glibc.h"

extern "C" {

struct dl_find_object;

int _dl_find_object(void* pc, dl_find_object* result) {
  return find_object_holding(pc, reinterpret_cast<FoundObject*>(result));
}

uint32_t arc4random() { return random_word(); }

}  // extern "C"
