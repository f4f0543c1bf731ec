// The head of test datagrams.
#include "net/datagram_head.h"

#include "platform/counter.h"

namespace throva {

namespace {

// Four bytes that a filler of random bytes begins with once in 2^32 runs.
constexpr unsigned char TAG[4] = {0x54, 0x48, 0x56, 0xD1};

void put_be(char* at, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<char>(value & 0xFF);
}

uint64_t get_be(const char* at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | static_cast<unsigned char>(at[i]);
  return value;
}

}  // namespace

void write_datagram_head(char* at, uint32_t number, int64_t sent_ns) {
  at[0] = 0;
  for (int i = 0; i < 4; ++i) at[1 + i] = static_cast<char>(TAG[i]);
  put_be(at + 5, number, 4);
  put_be(at + 9, static_cast<uint64_t>(sent_ns), 8);
}

bool read_datagram_head(const char* datagram, int64_t length, DatagramHead* head) {
  if (length < DATAGRAM_HEAD_SIZE) return false;
  for (int i = 0; i < 4; ++i)
    if (static_cast<unsigned char>(datagram[1 + i]) != TAG[i]) return false;
  head->number = static_cast<uint32_t>(get_be(datagram + 5, 4));
  head->sent_ns = static_cast<int64_t>(get_be(datagram + 9, 8));
  return true;
}

bool read_monotonic_ns(int64_t* ns) {
  static const int64_t frequency = [] {
    int64_t f = 0;
    return read_counter_frequency(&f) && f > 0 ? f : 0;
  }();
  int64_t ticks = 0;
  if (frequency == 0 || !read_counter(&ticks)) return false;
  // In two parts, so that nothing overflows for centuries of uptime.
  *ns = ticks / frequency * 1000000000 + ticks % frequency * 1000000000 / frequency;
  return true;
}

}  // namespace throva
