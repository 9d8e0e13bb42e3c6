// Process entry: the command-line options, the lock maintenance arguments, the interrupt
// handler, start-up, the main loop.
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/errorlog.h"
#include "app/mainloop.h"
#include "base/registry.h"
#include "fileout/fileoutput.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "ui/textviews.h"

namespace {
// Sets a flag and nothing more, as little else is allowed in signal context; HandleSignals in the
// main loop clears it and calls RequestQuit.
void OnInterrupt(int) { g_interrupted = 1; }

constexpr char kUsage[] =
    "Usage: orvane [FILE|FOLDER|PLAYLIST]...\n"
    "       orvane ovlistlocks | ovclearlocks\n"
    "       orvane --help | --version\n"
    "\n"
    "A terminal audio player and converter. With arguments it makes a playlist of the songs,\n"
    "folders, playlists (.ovf) and m3u lists named and plays it; without, it opens the playlist\n"
    "used last. Keys are read one by one; each key runs the command bound to it in the key\n"
    "bindings file, which lists them all.\n"
    "\n"
    "  ovlistlocks   list the running instances (slot, pid, whether it runs) and exit\n"
    "  ovclearlocks  free the slots of instances that no longer run and exit\n"
    "  --            the arguments after it are files, even when they start with '-'\n"
    "\n"
    "Files: ~/Orvane holds the settings (ovsettings, ovsettings2... per instance), the key\n"
    "bindings (ovsettings/ovkeybindings.txt), the records (ovrecords), the playlists\n"
    "(ovplaylists), file output (ovfileout) and the error log (ovLog.txt).\n";

// Options the way Unix programs take them. -1: go on with the (file) arguments; otherwise the
// exit status.
int HandleOptions(int argc, char** argv) {
  // The first option that decides ends the loop, so '--version --help' prints the version alone.
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (strcmp(a, "--") == 0) break;
    // A lone '-' and words without a leading dash count as file arguments.
    if (a[0] != '-' || a[1] == 0) continue;
    if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      fputs(kUsage, stdout);
      return 0;
    }
    if (strcmp(a, "--version") == 0) {
      printf("orvane %s\n", OV_ENCODERVERSION);
      return 0;
    }
    struct stat st;
    // A name that starts with '-' but exists on disk passes as a file; --help, -h and --version
    // are matched earlier and win over such a file.
    if (stat(a, &st) != 0) {
      fprintf(stderr, "orvane: unknown option '%s' (see orvane --help)\n", a);
      return 2;
    }
  }
  return -1;
}
}  // namespace

int main(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
  // Must be the sole argument: with another word beside it, the name is taken as a file. Returning
  // before OnInit_ means that no instance slot is claimed.
  if (argc == 2 && strcmp(argv[1], "ovclearlocks") == 0) {
    InstanceClearAll();
    ovPutLine(L"cleared locks");
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "ovlistlocks") == 0) {
    ovCopyText(g_logpath, sizeof g_logpath, "ovlistlocks.txt");
    InstanceListAll();
    ovPutLine(L"listed locks");
    return 0;
  }
  if (int status = HandleOptions(argc, argv); status >= 0) return status;
  // "--" only ends the options: it names no file.
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--") != 0) continue;
    // The move includes the null pointer at argv[argc], so the list stays terminated. {orvane, --,
    // -a.ogg} becomes {orvane, -a.ogg} with a count of 2; a plain 'orvane --' drops to 1, and
    // OnInit_ then opens the recent playlist.
    for (int j = i; j < argc; j++) argv[j] = argv[j + 1];
    g_argc = --argc;
    break;
  }
  struct sigaction sa;
  // Zeroed flags leave SA_RESTART off, so a blocking call that Ctrl-C interrupts can return early.
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  MarkAboutTerminalBuild();
  if (!OnInit_()) return 1;
  return RunMainLoop();
}
