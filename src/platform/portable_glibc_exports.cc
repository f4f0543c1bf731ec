// Linked into the portable build only: the program's own _dl_find_object
// and arc4random, which the statically linked C++ and GCC runtimes call
// instead of the C library's newer ones (see portable_glibc.h); and the
// C23 names of the integer conversions (C library 2.38), which its headers
// from 2.38 on put in place of strtol and the like in our code and in
// those runtimes, here handed to the old names. For the bases THROVA uses
// the two read the same (C23 adds only the 0b prefix).
#include "platform/portable_glibc.h"

#include <cstdlib>
#include <cwchar>

extern "C" {

struct dl_find_object;

int _dl_find_object(void* pc, dl_find_object* result) {
  return throva::find_object_holding(pc, reinterpret_cast<throva::FoundObject*>(result));
}

uint32_t arc4random() { return throva::random_word(); }

// The C library's own conversions under their old symbol names, which its
// newer headers would otherwise redirect.
long old_strtol(const char*, char**, int) __asm__("strtol");
unsigned long old_strtoul(const char*, char**, int) __asm__("strtoul");
long long old_strtoll(const char*, char**, int) __asm__("strtoll");
unsigned long long old_strtoull(const char*, char**, int) __asm__("strtoull");
long old_wcstol(const wchar_t*, wchar_t**, int) __asm__("wcstol");
unsigned long old_wcstoul(const wchar_t*, wchar_t**, int) __asm__("wcstoul");
long long old_wcstoll(const wchar_t*, wchar_t**, int) __asm__("wcstoll");
unsigned long long old_wcstoull(const wchar_t*, wchar_t**, int) __asm__("wcstoull");

long __isoc23_strtol(const char* text, char** end, int base) noexcept {
  return old_strtol(text, end, base);
}
unsigned long __isoc23_strtoul(const char* text, char** end, int base) noexcept {
  return old_strtoul(text, end, base);
}
long long __isoc23_strtoll(const char* text, char** end, int base) noexcept {
  return old_strtoll(text, end, base);
}
unsigned long long __isoc23_strtoull(const char* text, char** end, int base) noexcept {
  return old_strtoull(text, end, base);
}
long __isoc23_wcstol(const wchar_t* text, wchar_t** end, int base) noexcept {
  return old_wcstol(text, end, base);
}
unsigned long __isoc23_wcstoul(const wchar_t* text, wchar_t** end, int base) noexcept {
  return old_wcstoul(text, end, base);
}
long long __isoc23_wcstoll(const wchar_t* text, wchar_t** end, int base) noexcept {
  return old_wcstoll(text, end, base);
}
unsigned long long __isoc23_wcstoull(const wchar_t* text, wchar_t** end, int base) noexcept {
  return old_wcstoull(text, end, base);
}

}  // extern "C"
