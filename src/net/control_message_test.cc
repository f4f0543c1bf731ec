#include "net/control_message.h"

#include <gtest/gtest.h>

#include <string>

namespace throva {

namespace {

TEST(ControlMessage, ExactBytesBigEndian) {
  char bytes[CONTROL_MESSAGE_SIZE];
  encode_message(ControlMessage{CMD_CLIENT_RECEIVES, 0x01020304}, bytes);
  // The explicit length 8 matters: built from the literal alone, the string would stop at its
  // first zero byte.
  EXPECT_EQ(std::string(bytes, 8), std::string("\0\0\0\2\1\2\3\4", 8));
  encode_message(ControlMessage{CMD_DATAGRAM_COUNT, 32767}, bytes);
  EXPECT_EQ(std::string(bytes, 8), std::string("\0\0\0\3\0\0\x7f\xff", 8));
}

TEST(ControlMessage, RoundTrips) {
  for (uint32_t v : {0u, 1u, 65536u, 0x80000000u, UINT32_MAX}) {
    char bytes[CONTROL_MESSAGE_SIZE];
    // The complement makes the two words differ, so swapped fields would show.
    encode_message(ControlMessage{v, ~v}, bytes);
    const ControlMessage m = decode_message(bytes);
    EXPECT_EQ(m.command, v);
    EXPECT_EQ(m.value, ~v);
  }
}

TEST(ControlMessage, PortLowBits) {
  EXPECT_EQ(port_bits(18767), 18767);
  EXPECT_EQ(port_bits(65536), 0);
  EXPECT_EQ(port_bits(65536 + 80), 80);
  EXPECT_EQ(port_bits(-1), 65535);
}

}  // namespace

}  // namespace throva
