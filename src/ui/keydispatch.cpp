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
  EndViewCapture();
  // A blank would read as no key at all.
  const wchar_t* key = wcscmp(g_lastkey, L" ") == 0 ? L"Space" : g_lastkey;
  PrintLine(ovFormat(L"key %ls : %ls", key, text ? text : L""));
}

namespace {
// The one character of a key string that is exactly one UTF-8 character of two to four bytes;
// 0 otherwise.
uint32_t SingleUtf8Character(const unsigned char* b, size_t len) {
  const unsigned char c = b[0];
  const size_t need = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (need == 0 || need != len) return 0;
  uint32_t v = need == 2 ? (c & 0x1F) : need == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < need; k++) {
    if ((b[k] & 0xC0) != 0x80) return 0;
    v = v << 6 | (b[k] & 0x3F);
  }
  if ((need == 3 && v < 0x800) || (need == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
    return 0;
  return v;
}

// Cursor keys, in normal and in application mode, are written as arrows in the bindings file.
uint32_t ArrowCharacter(const unsigned char* b, size_t len) {
  if (len != 3 || b[0] != 0x1B || (b[1] != '[' && b[1] != 'O')) return 0;
  switch (b[2]) {
    case 'A': return kKeyUp;
    case 'B': return kKeyDown;
    case 'C': return kKeyRight;
    case 'D': return kKeyLeft;
    default: return 0;
  }
}
}  // namespace

void KeyText(const char* key, wchar_t* out, size_t size) {
  out[0] = 0;
  if (!key || size == 0) return;
  unsigned char buf[16] = {};
  const size_t len = strnlen(key, 4);
  memcpy(buf, key, len);
  uint32_t c = ArrowCharacter(buf, len);
  if (!c) c = SingleUtf8Character(buf, len);
  if (c) {
    EncodeUtf8(c, buf);
  } else {
    // Several bytes (an escape sequence, a burst) make a value no single character has.
    const uint32_t value = buf[0] | buf[1] << 8 | buf[2] << 16 | static_cast<uint32_t>(buf[3]) << 24;
    EncodeUtf8(KeysymToUnicode(value), buf);
  }
  ovMbsToWcs(out, size, reinterpret_cast<const char*>(buf));
}

const KeyCommand* BoundCommand(const wchar_t* text) {
  if (!text[0]) return nullptr;
  for (const KeyCommand& c : g_keycommands)
    if (c.key[0] && wcsncmp(c.key, text, 5) == 0) return &c;
  return nullptr;
}

int DispatchKey(const char* key) {
  if (!key || !g_sets.keyshortcuts) return 1;
  wchar_t wide[8];
  KeyText(key, wide, std::size(wide));
  const KeyCommand* c = BoundCommand(wide);
  if (!c) return 0;
  wcsncpy(g_lastkey, wide, std::size(g_lastkey) - 1);
  g_lastkey[std::size(g_lastkey) - 1] = 0;
  if (c->handler) c->handler();
  return 0;
}

std::wstring KeyHint(const wchar_t* name) {
  for (const KeyCommand& c : g_keycommands)
    if (c.name && wcscmp(c.name, name) == 0 && c.key[0]) return ovFormat(L"%ls (%ls)", c.key, name);
  return ovFormat(L"(%ls, no key)", name);
}
