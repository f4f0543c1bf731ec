// Encoding of control messages, byte by byte so that no host order leaks.
#include "net/control_message.h"

namespace throva {

namespace {

// Converts control messages to and from two big-endian words by shifting, and reduces a port to 16
// bits.
void put_word(uint32_t word, char* out) {
  out[0] = static_cast<char>(word >> 24);
  out[1] = static_cast<char>(word >> 16);
  out[2] = static_cast<char>(word >> 8);
  out[3] = static_cast<char>(word);
}

uint32_t get_word(const char* in) {
  // Read as unsigned: where char is signed, a byte of 0xff would otherwise widen to 0xffffffff and
  // spoil the higher bytes.
  const unsigned char* b = reinterpret_cast<const unsigned char*>(in);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

}  // namespace

void encode_message(const ControlMessage& message, char out[CONTROL_MESSAGE_SIZE]) {
  put_word(message.command, out);
  put_word(message.value, out + 4);
}

ControlMessage decode_message(const char in[CONTROL_MESSAGE_SIZE]) {
  ControlMessage message;
  message.command = get_word(in);
  message.value = get_word(in + 4);
  return message;
}

uint16_t port_bits(int32_t port) {
  // 65616 gives 80, and -1 gives 65535.
  return static_cast<uint16_t>(static_cast<uint32_t>(port) & 0xFFFFu);
}

}  // namespace throva
