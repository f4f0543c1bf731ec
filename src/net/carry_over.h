// The bytes of a stream connection that were read ahead of their reader. A
// receive that takes whatever has arrived can read past the end of what it
// wanted (a phase's marked block, and the control message the peer sent
// right after it); it keeps the rest here, and the connection's next read
// takes these bytes first. One per connection, used only by the thread
// that reads that connection.
#ifndef THROVA_NET_CARRY_OVER_H
#define THROVA_NET_CARRY_OVER_H

#include <memory>

#include "net/block_buffer.h"

namespace throva {

class CarryOver {
 public:
  // Room for `capacity` bytes, allocated here once: a worker or client
  // makes its own at start, beside its block buffer. ready() is false when
  // memory was short (errno set).
  explicit CarryOver(int capacity);

  bool ready() const { return bytes_ != nullptr; }
  int size() const { return end_ - begin_; }
  bool empty() const { return begin_ == end_; }

  // Moves up to `n` of the bytes kept, oldest first, to `out`; returns how
  // many.
  int take(char* out, int n);

  // Keeps `n` bytes after those kept already. Returns false, keeping
  // nothing, when they do not fit.
  bool keep(const char* data, int n);

  // Forgets every byte kept (a new connection).
  void clear() { begin_ = end_ = 0; }

 private:
  std::unique_ptr<char[], FreeDeleter> bytes_;
  int capacity_;
  int begin_ = 0;
  int end_ = 0;
};

// The room a TCP receive phase needs: it reads up to TEST_BUFFER_SIZE
// bytes a call, so what follows its marked block is less than that.
constexpr int CARRY_OVER_SIZE = TEST_BUFFER_SIZE;

}  // namespace throva

#endif
