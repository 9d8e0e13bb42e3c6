// The key commands in their fixed order. The order is the key bindings file format: the n-th
// double-quote pair of the file sets the key of the n-th entry. The first 69 are those of files
// written before seeking came; the later ones follow them, so such a file still loads.
#pragma once

constexpr int OV_KEYCOMMANDS = 77;
constexpr int OV_KEYCOMMANDS_BEFORESEEK = 69;

struct KeyCommand {
  wchar_t key[5];          // at most 4 characters; empty means the command cannot be run
  const wchar_t* name;     // fixed, never read from the file
  const wchar_t* label;    // written before the key in the file; nullptr: the name is written
  void (*handler)();       // nullptr for the commands that do nothing in the terminal
};

// A title line of the key bindings file, started before the entry of index `first` (0-based).
struct KeySection {
  int first;
  const wchar_t* title;
};
constexpr int OV_KEYSECTIONS = 14;

extern KeyCommand g_keycommands[OV_KEYCOMMANDS];
extern const KeySection g_keysections[OV_KEYSECTIONS];
extern wchar_t g_lastkey[8];  // the key of the command being run

// Fills every entry with its name, label, handler and factory key.
void SetFactoryKeyBindings();
