/*
 * Turns the command table into an editable text file and reads the keys back from it. A key is
 * found only by counting pairs of double-quotes: the n-th pair belongs to the n-th command, and
 * the words around it are ignored. A missing file is written anew with factory keys, both on
 * loading and on viewing, and a file without any pair is replaced in the same way. Names and
 * handlers must already be in the table when a file is loaded.
 */
#include "ui/keybindings.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>

#include "base/errorlog.h"
#include "base/homepaths.h"
#include "platform/files.h"
#include "platform/text.h"
#include "ui/commandtable.h"
#include "ui/textviews.h"

namespace {

const unsigned char l_bom[3] = {0xEF, 0xBB, 0xBF};

// Information only: Enter runs no command, and without quotes the text takes no pair.
const wchar_t l_playselection[] = L"PlaySelection(Enter)  ";
constexpr int l_playselectionbefore = 23;  // ZeroList

// Holds no double-quote character itself: in a file with too few pairs, one here would be read as
// a key.
const wchar_t l_explanation[] =
    L"\n"
    L"This file is created by Orvane and will be\n"
    L"restored with factory settings if deleted.\n"
    L"\n"
    L"Edit between the double-quotes the single keyboard\n"
    L"character that you wish to use as a shortcut\n"
    L"to the function next to it.\n"
    L"\n"
    L"Do not use the double-quote character as a shortcut.\n"
    L"\n"
    L"To disable a shortcut to a function put nothing\n"
    L"(no space) between the double-quotes.\n"
    L"\n"
    L"You may edit any of the text here but do not change\n"
    L"the order of the functions.\n"
    L"\n"
    L"The cursor keys are written as arrows: \u2192 right,\n"
    L"\u2190 left, \u2191 up, \u2193 down; the space bar as a blank.";

std::wstring PathText() { return ovWiden(g_keybindingspath); }

// The file after its byte-order mark.
std::wstring KeyBindingsText() {
  std::wstring text = g_keysections[0].title;
  text += L"  ";
  // The first title is already written above, so the loop starts with the second. At index 8 it
  // puts an empty line and SETTINGS before Repeat.
  int section = 1;
  for (int i = 0; i < OV_KEYCOMMANDS; i++) {
    if (section < OV_KEYSECTIONS && g_keysections[section].first == i) {
      text += L"\n\n";
      text += g_keysections[section].title;
      text += L"  ";
      section++;
    }
    if (i == l_playselectionbefore) text += l_playselection;
    const KeyCommand& c = g_keycommands[i];
    text += c.label ? c.label : c.name;
    text += L'"';
    // A disabled command has an empty key and is written as two quotes with nothing between, so it
    // still takes up its pair and those after it keep their places.
    text.append(c.key, wcsnlen(c.key, 4));
    text += L"\"  ";
  }
  text += L"\n\n\n";
  text += PathText();
  text += l_explanation;
  return text;
}

// Prints the file as the key bindings viewer does: its text, then an empty line.
void PrintKeyBindingsFile() {
  std::wstring text;
  if (!ovfileread(text, g_keybindingspath)) return;
  size_t start = 0;
  // The piece after the last line break is printed too, so a text that does not end in one loses
  // nothing.
  for (;;) {
    size_t end = text.find(L'\n', start);
    PrintLine(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  PrintLine(L"");
}

}  // namespace

// Writes whatever keys the table holds now. The callers in this file set the factory keys first,
// which is what the log line at the end speaks of. Returns 0 when written and 1 on failure.
int SaveKeyBindings() {
  // Written beside the old file and renamed over it, so a failed write never truncates it.
  ovReplaceFile out;
  FILE* f = g_keybindingspath[0] ? out.open(g_keybindingspath) : nullptr;
  if (!f) {
    ovLogf(L"SaveKeyBindings ovfopen failed on '%ls'", PathText().c_str());
    return 1;
  }
  // Each step runs only if the one before it worked, so the new file takes the old one's place
  // only when mark and text were written.
  bool ok = fwrite(l_bom, 1, sizeof l_bom, f) == sizeof l_bom;
  ok = ok && ovfilewrite(0, KeyBindingsText(), f) > 0;
  ok = ok && out.commit();
  if (!ok) {
    out.discard();
    ovLogf(L"SaveKeyBindings ovfilewrite failed '%ls'", PathText().c_str());
    return 1;
  }
  ovLogf(L"SaveKeyBindings factory settings '%ls'", PathText().c_str());
  return 0;
}

// Returns 0 when keys were read, 1 without a path or when the file cannot be made, 2 when it is
// unreadable or empty, and 3 when it held no pair and factory keys were set. With 2 the keys in
// the table stay as they were.
int LoadKeyBindings() {
  if (!g_keybindingspath[0]) {
    ovLog(L"LoadKeyBindings cannot load settings, no file name");
    return 1;
  }
  if (!ovFileExists(g_keybindingspath)) {
    SetFactoryKeyBindings();
    SaveKeyBindings();
    if (!ovFileExists(g_keybindingspath)) {
      ovLogf(L"LoadKeyBindings No key bindings file '%ls'", PathText().c_str());
      return 1;
    }
  }

  std::wstring text;
  if (!ovfileread(text, g_keybindingspath) || text.empty()) {
    ovLog(L"LoadKeyBindings ovfileread failed");
    return 2;
  }
  // A NUL would end the text early for the wide-string routines; it counts as a blank.
  for (wchar_t& c : text)
    if (c == 0) c = L' ';

  int k = 0;
  size_t pos = 0;
  // Text such as Quit"Q" Prev"y" gives Q to entry 0 and y to entry 1. One quote too many or too
  // few shifts every key after it. A quote left without a partner ends the reading, and the
  // remaining commands keep the keys they had.
  while (k < OV_KEYCOMMANDS) {
    size_t open = text.find(L'"', pos);
    if (open == std::wstring::npos || open + 1 >= text.size()) break;
    size_t close = text.find(L'"', open + 1);
    if (close == std::wstring::npos) break;
    wchar_t* key = g_keycommands[k].key;
    // Anything beyond four characters is cut off, which leaves the fifth place as terminator. An
    // empty pair gives length 0 and so disables the command.
    size_t len = std::min<size_t>(close - open - 1, 4);
    wmemset(key, 0, 5);
    wmemcpy(key, text.data() + open + 1, len);
    k++;
    pos = close + 1;
  }

  if (k == 0) {
    SetFactoryKeyBindings();
    SaveKeyBindings();
    ovLogf(L"LoadKeyBindings found no entries in '%ls', set factory bindings", PathText().c_str());
    return 3;
  }
  // A file written before the seek commands is complete as it is: those keep their factory keys.
  if (k < OV_KEYCOMMANDS && k != OV_KEYCOMMANDS_BEFORESEEK)
    ovLogf(L"LoadKeyBindings only found %d entries instead of %d in '%ls'", k, OV_KEYCOMMANDS,
           PathText().c_str());
  // Duplicates are only logged; the load still counts as good.
  VerifyKeyBindings();
  return 0;
}

// Compares each key with those after it and stops at the first pair that matches, returning 1.
// Empty keys are passed over, since many commands may be disabled at once.
int VerifyKeyBindings() {
  for (int i = 0; i < OV_KEYCOMMANDS - 1; i++) {
    const KeyCommand& a = g_keycommands[i];
    if (!a.key[0]) continue;
    for (int j = i + 1; j < OV_KEYCOMMANDS; j++) {
      const KeyCommand& b = g_keycommands[j];
      if (b.key[0] && wcsncmp(a.key, b.key, 5) == 0) {
        ovLogf(L"VerifyKeyBindings duplicate key '%ls' for %ls and %ls", a.key, a.name, b.name);
        return 1;
      }
    }
  }
  return 0;
}

// Shows the file and changes nothing in it. If the file has been deleted, the keys in use go back
// to factory settings too, not just the file.
void DoEditKeyBindings() {
  if (!ovFileExists(g_keybindingspath)) {
    SetFactoryKeyBindings();
    SaveKeyBindings();
    if (!ovFileExists(g_keybindingspath)) {
      ovLogf(L"DoEditKeyBindings No key bindings file '%ls'", PathText().c_str());
      return;
    }
  }
  PrintKeyBindingsFile();
}
