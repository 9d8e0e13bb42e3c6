#include "ui/textviews.h"

#include <cstring>

#include "app/errorlog.h"
#include "app/mainloop.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "playlist/currentlist.h"

bool g_mainwindowmade = false;

void PrintLine(const std::wstring& text) { ovPutLine(text); }

void SetStatus(const std::wstring& text) {
  char name[260] = "";
  if (g_playlistpath[0] && FilenameFromPathname(g_playlistpath, name) == 0) {
    const char* ext = ovFindText(name, ".ovf");
    if (ext) name[ext - name] = 0;
    else name[0] = 0;
  }
  PrintLine(ovFormat(L"%ls %ls %ls", g_progname, ovWiden(name).c_str(), text.c_str()));
}

// The windows and devices the settings ask for; the list views come with the text views.
void ApplySettingsToWindows() {}

void ShowStartupDisplay() {
  g_mainwindowmade = true;
  ApplySettingsToWindows();
  SetStatus(L"");
  ovLog(g_logrefresh);
}

void CloseAllWindows() { g_mainwindowmade = false; }

// The About text and its terminal-build mark come with the viewers.
void MarkAboutTerminalBuild() {}
