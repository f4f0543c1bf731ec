// The carry-over.
#include "net/carry_over.h"

#include <cstdlib>
#include <cstring>

namespace throva {

// At least one byte is requested, so null means only that memory was short; capacity_ is then 0
// and keep() refuses every byte.
CarryOver::CarryOver(int capacity)
    : bytes_(static_cast<char*>(std::malloc(capacity > 0 ? static_cast<size_t>(capacity) : 1))),
      capacity_(bytes_ ? capacity : 0) {}

int CarryOver::take(char* out, int n) {
  const int count = n < size() ? n : size();
  if (count <= 0) return 0;
  std::memcpy(out, bytes_.get() + begin_, static_cast<size_t>(count));
  begin_ += count;
  if (begin_ == end_) clear();
  return count;
}

bool CarryOver::keep(const char* data, int n) {
  if (n <= 0) return true;
  if (n > capacity_ - size()) return false;
  if (n > capacity_ - end_) {  // move what is kept to the front first
    // The ranges can overlap, hence memmove; begin_ is zeroed last because size() and the new end_
    // need it.
    std::memmove(bytes_.get(), bytes_.get() + begin_, static_cast<size_t>(size()));
    end_ -= begin_;
    begin_ = 0;
  }
  std::memcpy(bytes_.get() + end_, data, static_cast<size_t>(n));
  end_ += n;
  return true;
}

}  // namespace throva
