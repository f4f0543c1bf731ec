// Test datagrams in batches.
#include "net/datagram_send.h"

#include <cstddef>
#include <cstring>

#include "net/control_message.h"

namespace throva {

int datagram_batch(int32_t size) {
  const int fit = size > 0 ? LARGEST_DATAGRAM_SIZE / size : 1;
  if (fit < 1) return 1;
  return fit < LARGEST_DATAGRAM_BATCH ? fit : LARGEST_DATAGRAM_BATCH;
}

namespace {

// The socket's datagrams not yet sent on by this host, as charged, or -1
// where the system does not tell.
int64_t unsent_bytes(SocketHandle socket) {
  int64_t unsent = 0;
  return read_unsent_datagram_bytes(socket, &unsent) == 0 ? unsent : -1;
}

// The host's queue refused a datagram: nothing of it counts as sent, what
// the queue held then is what it holds at most, and the next call sends
// again once a little has drained.
void wait_for_room(DatagramSender* sender) {
  ++sender->refusals;
  const int64_t held = unsent_bytes(sender->socket);
  if (held > 0) sender->queue_capacity = held;
  wait_for_send_room();
}

// How many separate datagrams the next call may send: a batch, or once the
// host's queue has refused, as many as fit in the room it has left (one
// datagram's charge kept spare), 0 while none does; one into an empty
// queue, which finds out again what the queue holds.
int separate_batch(const DatagramSender& sender, int64_t unsent, int32_t size) {
  if (sender.queue_capacity <= 0 || unsent < 0) return LARGEST_DATAGRAM_BATCH;
  const int64_t charge = sender.datagram_charge > size ? sender.datagram_charge : size;
  const int64_t fit = (sender.queue_capacity - charge - unsent) / charge;
  if (fit <= 0) return unsent == 0 ? 1 : 0;
  return fit < LARGEST_DATAGRAM_BATCH ? static_cast<int>(fit) : LARGEST_DATAGRAM_BATCH;
}

// Heads for the next `count` datagrams of a call that starts at
// `start_ns`, each `stride` bytes after the last from `at`.
void write_heads(const DatagramSender& sender, char* at, ptrdiff_t stride, int count,
                 int64_t start_ns) {
  for (int i = 0; i < count; ++i)
    write_datagram_head(at + i * stride, sender.next_number + static_cast<uint32_t>(i),
                        start_ns + i * sender.pace_ns);
}

// Heads for the next `count` datagrams of a call that starts at
// `start_ns`, the first also in the buffer (where a batch is one datagram,
// it goes as the buffer stands); null where datagrams of `size` have no
// room for one.
const char* stamp(DatagramSender* sender, char* buffer, int32_t size, int count, int64_t start_ns) {
  if (size <= DATAGRAM_HEAD_SIZE) return nullptr;
  write_heads(*sender, sender->heads, DATAGRAM_HEAD_SIZE, count, start_ns);
  std::memcpy(buffer, sender->heads, DATAGRAM_HEAD_SIZE);
  return sender->heads;
}

// Heads in place for a segmented call of `count` datagrams that starts at
// `start_ns`: each datagram is the next `size` bytes of the buffer, which
// holds them all. False where datagrams of `size` have no room for one.
bool stamp_in_place(DatagramSender* sender, char* buffer, int32_t size, int count,
                    int64_t start_ns) {
  if (size <= DATAGRAM_HEAD_SIZE) return false;
  write_heads(*sender, buffer, size, count, start_ns);
  return true;
}

// A call from `start_ns` sent `sent` datagrams: the numbers go on after
// them, at the call's pace.
void sent_on(DatagramSender* sender, uint32_t sent, int64_t start_ns) {
  if (sent == 0) return;
  sender->next_number += sent;
  int64_t end_ns = 0;
  if (read_monotonic_ns(&end_ns) && end_ns > start_ns) sender->pace_ns = (end_ns - start_ns) / sent;
}

// The time a call starts (0 where the clock cannot be read).
int64_t call_start() {
  int64_t now = 0;
  return read_monotonic_ns(&now) ? now : 0;
}

// A segmented batch of `count` datagrams: it goes out whole or not at all.
// Returns how many went (0 where none did: the queue had no room, or the
// call failed), or -1 where the route or the kernel will not segment this
// size (nor a larger one), which then goes as separate datagrams.
int send_segmented(DatagramSender* sender, char* buffer, int32_t size, int count) {
  // Its datagrams lie one after another in the buffer, each with its head
  // (the filler after each is the buffer's bytes there), in one piece.
  const int64_t start = call_start();
  const Outcome sent =
      stamp_in_place(sender, buffer, size, count, start)
          ? send_datagram_run(sender->socket, buffer, size, count, sender->to)
          : send_datagram_batch(sender->socket, buffer, size, count, sender->to, true);
  if (sent.moved() && sent.count > 0) {
    sent_on(sender, static_cast<uint32_t>(sent.count), start);
    return static_cast<int>(sent.count);
  }
  if (sent.ending == Ending::NoRoom) {
    wait_for_room(sender);
    return 0;
  }
  if (sent.ending != Ending::Refused) {
    sender->failures.add(sent.error, static_cast<uint32_t>(count));
    return 0;
  }
  // Separate datagrams from now on, of this size and larger ones.
  sender->unsegmented_from = size;
  return -1;
}

// Separate messages, as many per call as a batch takes whatever their size
// (one segmented send holds a single datagram from 32768 bytes up), into a
// queue that held `unsent` bytes before. Returns how many the system took.
uint32_t send_separate(DatagramSender* sender, char* buffer, int32_t size, int64_t unsent) {
  const int batch = separate_batch(*sender, unsent, size);
  if (batch == 0) {
    wait_for_send_room();
    return 0;
  }
  // They stop at the first that fails, and a call that sent some keeps
  // that failure's code to itself: the next call begins with the failed
  // datagram, and when it fails there it is counted with its code and
  // passed over, or, refused by the host's full queue, sent again later.
  uint32_t sent = 0;
  for (int left = batch; left > 0;) {
    const int64_t start = call_start();
    const Outcome r =
        send_datagram_batch(sender->socket, buffer, size, left, sender->to, false,
                            stamp(sender, buffer, size, left, start), DATAGRAM_HEAD_SIZE);
    if (r.moved() && r.count > 0) {
      sent_on(sender, static_cast<uint32_t>(r.count), start);
      sent += static_cast<uint32_t>(r.count);
      left -= static_cast<int>(r.count);
    } else if (r.ending == Ending::NoRoom) {
      wait_for_room(sender);
      break;
    } else {
      sender->failures.add(r.error, 1);
      --left;
    }
  }
  // What each datagram adds to the queue, for the room left: on a link
  // slower than the host next to nothing drains in the call's time.
  const int64_t after = unsent_bytes(sender->socket);
  if (sent > 0 && unsent >= 0 && after > unsent) {
    const int64_t charge = (after - unsent) / sent;
    if (charge > sender->datagram_charge) sender->datagram_charge = charge;
  }
  return sent;
}

}  // namespace

uint32_t send_test_datagrams(DatagramSender* sender, char* buffer, int32_t size) {
  const int count = datagram_batch(size);
  const int64_t unsent = unsent_bytes(sender->socket);
  // Segmented only once a batch has been seen to leave the host as fast as
  // it was handed over: a first batch, or any on a path the queue fills,
  // goes as separate datagrams.
  const bool keeping_up = sender->sent_before && sender->queue_capacity == 0 && unsent == 0;
  sender->sent_before = true;
  if (count > 1 && size < sender->unsegmented_from && keeping_up) {
    const int sent = send_segmented(sender, buffer, size, count);
    if (sent >= 0) return static_cast<uint32_t>(sent);
  }
  return send_separate(sender, buffer, size, unsent);
}

}  // namespace throva
