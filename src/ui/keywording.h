// Messages written for the windowed front end send the user to menus and checkboxes the
// terminal does not have: shown here, they name the key bound to the command instead (from the
// bindings, so a rebound key is named right). The log keeps its texts.
#pragma once
#include <string>

// The message's text with each menu or checkbox phrase put as the key that does it.
std::wstring WordWithKeys(const std::wstring& text);
// Puts WordWithKeys in front of the message box (once, at start-up).
void UseKeyNamesInMessages();
