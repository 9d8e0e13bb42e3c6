// The key bindings file (g_keybindingspath): one per user, shared by all instances, read at start.
#pragma once

// 0 loaded; 1 no file name, or no file and none can be made; 2 unreadable or empty;
// 3 no double-quote pair: the factory bindings were set and written.
int LoadKeyBindings();
// 0 no two commands share a key; 1 after logging the first duplicate.
int VerifyKeyBindings();
// Writes the file from g_keycommands; 0 written, 1 failed (the old file then stays).
int SaveKeyBindings();
// The EditKeyBindings command: writes the factory file when there is none, then prints it.
void DoEditKeyBindings();
