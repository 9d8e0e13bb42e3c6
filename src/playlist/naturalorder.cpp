#include "playlist/naturalorder.h"

#include <cstring>

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// ASCII letters only: the bytes of other characters compare as they are, which keeps UTF-8
// names of one script together in code point order.
unsigned char Folded(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 32) : u;
}
}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      // Numbers compare by value: leading zeros aside, the longer run is the larger.
      size_t si = i, sj = j;
      while (si < a.size() && a[si] == '0') si++;
      while (sj < b.size() && b[sj] == '0') sj++;
      size_t ei = si, ej = sj;
      while (ei < a.size() && IsDigit(a[ei])) ei++;
      while (ej < b.size() && IsDigit(b[ej])) ej++;
      if (ei - si != ej - sj) return ei - si < ej - sj;
      const int c = a.compare(si, ei - si, b, sj, ej - sj);
      if (c != 0) return c < 0;
      i = ei;
      j = ej;
      continue;
    }
    const unsigned char x = Folded(a[i]), y = Folded(b[j]);
    if (x != y) return x < y;
    i++;
    j++;
  }
  if ((i < a.size()) != (j < b.size())) return j < b.size();
  // Equal but for case or leading zeros: a fixed order all the same.
  return a < b;
}
