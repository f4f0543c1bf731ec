// The older C-library calls behind the portable build's own
// _dl_find_object and arc4random.
#include "platform/portable_glibc.h"

#include <link.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace throva {

namespace {

// Looks up the loaded object around an address and draws random words from the kernel. A Search
// carries the address and the caller's result through dl_iterate_phdr to visit, whose nonzero
// return ends the walk; hit then decides the lookup's return value.
struct Search {
  uintptr_t pc;
  FoundObject* found;
  bool hit;
};

int visit(dl_phdr_info* info, size_t, void* data) {
  Search* search = static_cast<Search*>(data);
  uintptr_t start = UINTPTR_MAX, end = 0;
  bool holds = false;
  void* eh_frame = nullptr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const uintptr_t from = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD) {
      const uintptr_t to = from + segment.p_memsz;
      if (from < start) start = from;
      if (to > end) end = to;
      if (search->pc >= from && search->pc < to) holds = true;
    } else if (segment.p_type == PT_GNU_EH_FRAME) {
      eh_frame = reinterpret_cast<void*>(from);
    }
  }
  // An address in a gap between segments is no match: with segments 0x1000-0x2000 and
  // 0x3000-0x4000, 0x2800 is passed over, though the reported mapping would span 0x1000-0x4000.
  // Until a match, the caller's result stays untouched.
  if (!holds) return 0;
  std::memset(search->found, 0, sizeof *search->found);
  search->found->map_start = reinterpret_cast<void*>(start);
  search->found->map_end = reinterpret_cast<void*>(end);
  search->found->eh_frame = eh_frame;
  search->hit = true;
  return 1;
}

}  // namespace

int find_object_holding(void* pc, FoundObject* found) {
  Search search{reinterpret_cast<uintptr_t>(pc), found, false};
  dl_iterate_phdr(visit, &search);
  return search.hit ? 0 : -1;
}

uint32_t random_word() {
  uint32_t word = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Only an interrupted call is repeated, 100 calls at most.
    if (getrandom(&word, sizeof word, 0) == static_cast<ssize_t>(sizeof word)) return word;
    if (errno != EINTR) break;
  }
  return word;
}

}  // namespace throva
