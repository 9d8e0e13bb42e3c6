/*
 * Checks how WordWithKeys rewrites message texts by looking up command keys in g_keycommands. The
 * first calls run on the keys as the fixture leaves them; the test then edits the table in place
 * and repeats the first message. The order matters, because the early expectations name the
 * unedited keys.
 */
#include <gtest/gtest.h>

#include "keyfixture.h"
#include "ui/keywording.h"

namespace {

using KeyWording = KeyFileTest;

// The windowed front end's phrases, as the lower layers write them, become keys; a rebound or
// disabled key is named as it is now; other text stays as it is.
TEST_F(KeyWording, MenusAndCheckboxesBecomeTheKeysBoundToThem) {
  const std::wstring allplayed =
      L"All songs in the list have played\n\nTo play the list again, either :\n\n"
      L"- Zero List from the Tools menu, or\n\n- Set the LoopList checkbox.";
  // The two bullets are not swapped phrase by phrase: they merge into one sentence that names both
  // commands.
  EXPECT_EQ(WordWithKeys(allplayed),
            L"All songs in the list have played\n\nPress P (ZeroList) to play the list again, or o (LoopList) to loop it.");
  EXPECT_EQ(WordWithKeys(L"All songs in the list have played\n\nTo play the list again press Play.\n\n"
                         L"To avoid this message set the LoopList checkbox."),
            L"All songs in the list have played\n\nTo play the list again press x (Play).\n\n"
            L"To avoid this message press o (LoopList).");
  EXPECT_EQ(WordWithKeys(L"Playlist not found :\n\n'/a.ovf'\n\nOpen a playlist with the 'Open Playlist' menu\nor\n"
                         L"Make one with the 'Make Playlist' menu\nor\nDrop files on the Orvane icon or window."),
            L"Playlist not found :\n\n'/a.ovf'\n\nOpen a playlist with * (OpenList)\nor\nmake one with L (MakeList)\nor\n"
            L"name songs and folders on the command line.");
  EXPECT_EQ(WordWithKeys(L"No catalog file\n\n'/c.txt'\n\nMake one with the Make Catalog menu item."),
            L"No catalog file\n\n'/c.txt'\n\nA catalog is a text file of that name; - (PlayCatalog) plays a song of the "
            L"playlist by its number or name.");

  // WordWithKeys reads the table at the time of the call, so the same input now yields Z.
  wcscpy(g_keycommands[23].key, L"Z");  // ZeroList
  // An empty key string means no key, which the sentence must say instead of printing a blank.
  g_keycommands[12].key[0] = 0;         // LoopList without a key
  EXPECT_EQ(WordWithKeys(allplayed),
            L"All songs in the list have played\n\nPress Z (ZeroList) to play the list again, or (LoopList, no key) to "
            L"loop it.");
  EXPECT_EQ(WordWithKeys(L"Insert an Audio CD"), L"Insert an Audio CD");
}

}  // namespace
