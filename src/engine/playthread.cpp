#include "engine/playthread.h"

#include "app/mainloop.h"
#include "engine/playerstate.h"
#include "platform/sync.h"
#include "ui/textviews.h"

int g_playphase;


// Until playback arrives a run ends at its first tick.
int OnPlayTimer() {
  if (g_quitafterstop) {
    QuitApp();
  } else {
    SetStatus(L"Stopped");
  }
  g_state.playing = 0;
  g_playphase = 0;
  return 0;
}

void WaitPlayThread() {
  while (g_state.decoder.load(std::memory_order_acquire)) ovSleep(10);
}
