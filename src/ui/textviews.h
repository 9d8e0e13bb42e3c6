// Everything the terminal shows: plain lines, the status and title lines, the four list views and
// the windows, which here either keep a shown flag or print a text or a file at once.
#pragma once
#include <string>

#include "engine/display.h"

constexpr int OV_WINDOWIDS = 17;  // window ids 0 to 16
enum WindowId : int {
  WINDOW_MAIN = 2,
  WINDOW_LIST = 3,
  WINDOW_EQ = 4,
  WINDOW_EQRIGHT = 5,
  WINDOW_EFFECTS = 6,
  WINDOW_ABOUT = 7,
  WINDOW_README = 8,
  WINDOW_CATALOG = 9,
  WINDOW_LOG = 11,
  WINDOW_KEYBINDINGS = 12,
  WINDOW_OTHER = 13,
  WINDOW_PLAYINDEX = 15,
  WINDOW_FILEOUT = 16,
};

// View bits of listboxmode: the first set one of 2, 4, 8, 16 chooses the view.
enum ListViewBits : unsigned {
  LIST_PLAYERINFO = 2,
  LIST_PLAYLIST = 4,
  LIST_SONGSLOADED = 8,
  LIST_SONGINFO = 16,
  LIST_VIEWBITS = 2 | 4 | 8 | 16,
  LIST_INDEXCOLUMN = 32,
  LIST_DIRANDFILE = 64,
  LIST_FULLPATH = 128,
};

extern char g_catalogpath[260];
extern wchar_t g_progname[32];
extern wchar_t g_abouttext[];
// Set while the PlayIndex prompt runs; closing window 15 clears it.
extern int g_playindexbusy;

void ShowListTitle(const wchar_t* title);
// The title line for titlemode; `fromcommand` shows "(Song name)" / "(Numbers)" when nothing
// plays, as the TitleInfo command does.
void ShowTitleLine(bool fromcommand);

void ListPlayerInfo();
// 0 printed, 1 nothing to list, 2 the playlist file was unreadable.
int ListPlaylist();
void ListSongsLoaded();
void ListSongInfo();

// 0 printed or nothing to print, 1 failure: prints the file of window 8, 9, 11 or 12.
int ViewerWindowMake(int id);
// Prints the catalog of the current playlist; `quiet` suppresses the missing-catalog message.
void DoViewCatalog(int quiet);
// True while window `id` exists (has its marker).
bool WindowExists(int id);
// Closes every window at quit and marks the main window closed.
void CloseAllWindows();
// Writes " No GUI" into the reserve at the end of the About text.
void MarkAboutTerminalBuild();

// A view printed (a list view or a viewer's file) is kept until the next one: ScrollUp and
// ScrollDown print it again a page (the window's rows) at a time. False when there is none.
bool PageLastView(int direction, int rows);
// A key's answer ends the lines of the view being kept.
void EndViewCapture();
