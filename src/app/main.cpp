// Process entry: the lock maintenance arguments, the interrupt handler, start-up, the main loop.
#include <csignal>
#include <cstring>

#include "base/errorlog.h"
#include "app/mainloop.h"
#include "base/registry.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "ui/textviews.h"

namespace {
void OnInterrupt(int) { g_interrupted = 1; }
}  // namespace

int main(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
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
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  MarkAboutTerminalBuild();
  if (!OnInit_()) return 1;
  return RunMainLoop();
}
