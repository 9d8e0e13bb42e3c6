// The play-timer phase machine and the play thread.
#pragma once
#include <cstdint>
#include <ctime>

#include "engine/batch.h"
#include "engine/playerstate.h"

// 0 idle, 1 prepare, 2 load the next batch, 3 start the song at g_pos, 4 song playing.
enum PlayPhase : int { PHASE_IDLE = 0, PHASE_PREPARE = 1, PHASE_LOAD = 2, PHASE_START = 3, PHASE_PLAYING = 4 };

extern int g_playphase;
extern int g_refreshcount;
extern int g_runresult;
extern int g_currentsong;
extern time_t g_audioinstart;

// The decoder chosen for a format code; the engine's table unless a test puts its own here.
extern DecoderEntry (*g_choosedecoder)(int code);
// Called on the play thread once a song that played has ended (its output closed, g_state.decoder
// cleared), so the main loop goes on at once instead of at its next tick. A song that failed
// before its output opened does not call it: failing songs keep the tick's pace.
extern void (*g_playthreadendhook)();
// A play thread stuck in a library or system call never ends: once the program is quitting (Quit,
// Ctrl-C, SIGTERM), WaitPlayThread waits for it g_quitwaitms at most, then calls this, which
// ends the program without it. The main loop fills it.
extern void (*g_playthreadstuckhook)();
extern int g_quitwaitms;
// Opens the current playlist (OpenPlaylist); the playlist code lies above and fills it at start-up.
extern int (*g_openplaylist)();

// Main thread. Next play-timer interval in ms (50 with a loop end, else 200), 0 when the run ended.
int OnPlayTimer();
// 0 continue; 1 stop the run; 3 opening the playlist failed; 4 song memory failed.
int PlayStep();
// 1 when a stop request was acted on, else 0.
int RunPlay();
// Chooses the next playlist index for a batch. `chosen` holds the played marks plus the songs
// already put into this batch. 0 with *index set; -1 no `chosen`; -2 everything has played.
int GetNextSong(int* index, uint16_t* chosen);
// 0 started; 1 a playlist or settings file; -1 no known extension; else the thread error.
int LaunchPlayThread(const char* path);
// True when the seek was handed on; false when nothing takes it now (another still pending).
bool SeekTo(uint64_t ms);
void WaitPlayThread();
void* PlayThreadMain(void* decoder);

// The Stop operation of the Stop command (without its key line): interrupts a running playlist
// make, or ends the play run at its next tick.
void StopOperation();
