// The wire format: the 8-byte control message (command, value; each an
// unsigned 32-bit big-endian word), the command codes, the test block's
// first byte and the largest datagram a size may ask for. Pure functions,
// safe from any thread.
#ifndef THROVA_NET_CONTROL_MESSAGE_H
#define THROVA_NET_CONTROL_MESSAGE_H

#include <cstdint>

namespace throva {

constexpr uint32_t CMD_END = 0;
constexpr uint32_t CMD_CLIENT_SENDS = 1;
constexpr uint32_t CMD_CLIENT_RECEIVES = 2;
constexpr uint32_t CMD_DATAGRAM_COUNT = 3;

constexpr int CONTROL_MESSAGE_SIZE = 8;

// Byte 0 of a test block: 0 while more blocks follow, 1 on the last block of
// a TCP phase. A receiver takes any nonzero value as the end.
constexpr char MORE_BLOCKS = 0;
constexpr char LAST_BLOCK = 1;

// The largest payload of one UDP datagram over IPv4: 65535 less the IP
// and UDP headers. A UDP size above it is refused by both roles.
constexpr int32_t LARGEST_DATAGRAM_SIZE = 65507;

struct ControlMessage {
  uint32_t command = CMD_END;
  uint32_t value = 0;
};

void encode_message(const ControlMessage& message, char out[CONTROL_MESSAGE_SIZE]);
ControlMessage decode_message(const char in[CONTROL_MESSAGE_SIZE]);

// A port field's low 16 bits, the part a socket address carries.
uint16_t port_bits(int32_t port);

}  // namespace throva

#endif
