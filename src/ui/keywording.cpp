/*
 * Puts itself between the senders of messages and the message box callback in g_platformreport.
 * UseKeyNamesInMessages keeps the callback it finds in l_show and installs ShowWorded, which
 * rewrites each text with WordWithKeys before handing it on. Phrases are matched letter for
 * letter, so a text worded differently passes through unchanged.
 */
#include "ui/keywording.h"

#include "platform/report.h"
#include "platform/text.h"
#include "ui/keydispatch.h"

namespace {
void (*l_show)(const std::wstring& text) = nullptr;

void ShowWorded(const std::wstring& text) {
  if (l_show) l_show(WordWithKeys(text));
}

// The search goes on after the inserted text, so a replacement that held the phrase itself could
// not loop. `from` must not be empty.
void Replace(std::wstring& text, const std::wstring& from, const std::wstring& to) {
  for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}
}  // namespace

std::wstring WordWithKeys(const std::wstring& text) {
  std::wstring t = text;
  Replace(t, L"To play the list again, either :\n\n- Zero List from the Tools menu, or\n\n- Set the LoopList checkbox.",
          ovFormat(L"Press %ls to play the list again, or %ls to loop it.", KeyHint(L"ZeroList").c_str(),
                   KeyHint(L"LoopList").c_str()));
  Replace(t, L"To play the list again press Play.\n\nTo avoid this message set the LoopList checkbox.",
          ovFormat(L"To play the list again press %ls.\n\nTo avoid this message press %ls.", KeyHint(L"Play").c_str(),
                   KeyHint(L"LoopList").c_str()));
  Replace(t, L"Open a playlist with the 'Open Playlist' menu\nor\nMake one with the 'Make Playlist' menu\nor\nDrop files on the Orvane icon or window.",
          ovFormat(L"Open a playlist with %ls\nor\nmake one with %ls\nor\nname songs and folders on the command line.",
                   KeyHint(L"OpenList").c_str(), KeyHint(L"MakeList").c_str()));
  Replace(t, L"Make one with the Make Catalog menu item.",
          ovFormat(L"A catalog is a text file of that name; %ls plays a song of the playlist by its number or name.",
                   KeyHint(L"PlayCatalog").c_str()));
  return t;
}

void UseKeyNamesInMessages() {
  // A second call would store ShowWorded in l_show and make it call itself without end. The second
  // test covers a callback that was null the first time.
  if (l_show || g_platformreport.messagebox == ShowWorded) return;
  l_show = g_platformreport.messagebox;
  g_platformreport.messagebox = ShowWorded;
}
