#include "platform/portable_glibc.h"

#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

namespace throva {

namespace {

int a_function_here() { return 1; }

// Our lookup agrees with the C library's own where it has one (2.35 and
// later): same mapping, same frame table, for code here, in the C
// library, and nowhere.
TEST(PortableGlibc, FindsTheObjectAsTheCLibraryDoes) {
  void* here = reinterpret_cast<void*>(&a_function_here);
  void* in_libc = reinterpret_cast<void*>(&std::fputs);
  for (void* pc : {here, in_libc}) {
    FoundObject ours;
    ASSERT_EQ(find_object_holding(pc, &ours), 0);
    EXPECT_NE(ours.eh_frame, nullptr);
    EXPECT_LE(ours.map_start, pc);
    EXPECT_GT(ours.map_end, pc);
#if defined(DLFO_STRUCT_HAS_EH_DBASE)
    dl_find_object theirs;
    ASSERT_EQ(_dl_find_object(pc, &theirs), 0);
    EXPECT_EQ(ours.eh_frame, theirs.dlfo_eh_frame);
    EXPECT_EQ(ours.map_start, theirs.dlfo_map_start);
    EXPECT_EQ(ours.map_end, theirs.dlfo_map_end);
#endif
  }
  FoundObject none;
  EXPECT_EQ(find_object_holding(reinterpret_cast<void*>(16), &none), -1);
}

TEST(PortableGlibc, RandomWordsVary) {
  std::set<uint32_t> words;
  for (int i = 0; i < 16; ++i) words.insert(random_word());
  EXPECT_GT(words.size(), 8u);
}

}  // namespace

}  // namespace throva
