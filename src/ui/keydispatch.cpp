/*
 * Turns the bytes of a key press into one character and runs the first command bound to it.
 * DispatchKey packs the bytes into a value, maps it with KeysymToUnicode, and compares the
 * resulting text with g_keycommands. It returns 1 for a null key or disabled shortcuts, and 0
 * otherwise, even when nothing matched.
 */
#include "ui/keydispatch.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "persist/settings.h"
#include "platform/text.h"
#include "ui/commandtable.h"
#include "ui/textviews.h"

namespace {

struct KeysymPair {
  uint16_t keysym;
  uint16_t ucs;
};

// Must be sorted by keysym, because KeysymToUnicode does a binary search on it.
const KeysymPair l_keysyms[] = {
#include "ui/keysymtable.inc"
};

// UTF-8 in its original form of up to six bytes; dst holds at least 7. 0 gives the empty text.
void EncodeUtf8(uint32_t c, unsigned char* dst) {
  int n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : c < 0x200000 ? 4 : c < 0x4000000 ? 5 : 6;
  if (c == 0) n = 0;
  static const unsigned char lead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  // Fills from the last byte back, 6 bits each; the lead byte takes the rest. 0x20AC gives E2 82
  // AC.
  for (int i = n - 1; i > 0; i--) {
    dst[i] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    c >>= 6;
  }
  if (n > 0) dst[0] = static_cast<unsigned char>(n == 1 ? c : lead[n] | c);
  dst[n] = 0;
}

}  // namespace

uint32_t KeysymToUnicode(uint32_t keysym) {
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return keysym;
  // Values with this prefix carry the code point itself: 0x010020AC gives 0x20AC.
  if ((keysym & 0xFF000000) == 0x01000000) return keysym & 0xFFFFFF;
  if (keysym > 0xFFFF) return 0;
  auto it = std::lower_bound(std::begin(l_keysyms), std::end(l_keysyms), keysym,
                             [](const KeysymPair& p, uint32_t k) { return p.keysym < k; });
  return it != std::end(l_keysyms) && it->keysym == keysym ? it->ucs : 0;
}

void ShowKeyStatus(const wchar_t* text) {
  PrintLine(ovFormat(L"key %ls : %ls", g_lastkey, text ? text : L""));
}

int DispatchKey(const char* key) {
  if (!key || !g_sets.keyshortcuts) return 1;

  unsigned char buf[16] = {};
  memcpy(buf, key, strnlen(key, sizeof buf - 1));
  // Several bytes (an escape sequence, a burst) make a value no single character has.
  uint32_t value = buf[0] | buf[1] << 8 | buf[2] << 16 | static_cast<uint32_t>(buf[3]) << 24;
  EncodeUtf8(KeysymToUnicode(value), buf);

  wchar_t wide[8];
  ovMbsToWcs(wide, std::size(wide), reinterpret_cast<const char*>(buf));
  if (!wide[0]) return 0;

  for (const KeyCommand& c : g_keycommands) {
    // Comparing 5 characters includes the terminator, so a binding "ab" does not match "a".
    if (!c.key[0] || wcsncmp(c.key, wide, 5) != 0) continue;
    // Set before the handler runs, because ShowKeyStatus prints it.
    wcsncpy(g_lastkey, wide, std::size(g_lastkey) - 1);
    g_lastkey[std::size(g_lastkey) - 1] = 0;
    if (c.handler) c.handler();
    return 0;
  }
  return 0;
}
