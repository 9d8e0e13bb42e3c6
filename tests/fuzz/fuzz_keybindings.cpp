// The key bindings parser: the bytes are the key bindings file, read and checked for duplicates.
#include <cwchar>

#include "fuzzcommon.h"
#include "ui/commandtable.h"
#include "ui/keybindings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reset();
  fuzz::WriteFile(g_keybindingspath, data, size);
  LoadKeyBindings();
  for (const KeyCommand& c : g_keycommands) fuzz::Check(wmemchr(c.key, 0, 5) != nullptr, "key unterminated");
  VerifyKeyBindings();
  return 0;
}
