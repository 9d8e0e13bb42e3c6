#include "ui/commands.h"

#include "app/errorlog.h"
#include "app/mainloop.h"
#include "persist/windowsizes.h"
#include "ui/keybindings.h"
#include "ui/keydispatch.h"

void CmdQuit() {
  ShowKeyStatus(L"Quit");
  RequestQuit();
}

void CmdEditKeyBindings() {
  ShowKeyStatus(L"Key Bindings window on");
  DoEditKeyBindings();
}

void CmdClearLog() {
  ShowKeyStatus(L"Clear log");
  ovLog(g_logclear);
}

void CmdWindowAltSizes() {
  ShowKeyStatus(L"Alt window sizes");
  WindowAltSizes();
}

void CmdWindowSavedSizes() {
  ShowKeyStatus(L"Saved window sizes");
  WindowSavedSizes();
}

void CmdWindowDefaultSizes() {
  ShowKeyStatus(L"Default window sizes");
  WindowDefaultSizes();
}

void CmdWindowFactorySizes() {
  ShowKeyStatus(L"Factory window sizes");
  WindowFactorySizes();
}

// Placeholders: each shows its key line; its work comes with the command handlers.
void CmdPrev() { ShowKeyStatus(L"Prev"); }
void CmdPlay() { ShowKeyStatus(L"Play"); }
void CmdPause() { ShowKeyStatus(L"Pause"); }
void CmdStop() { ShowKeyStatus(L"Stop"); }
void CmdNext() { ShowKeyStatus(L"Next"); }
void CmdPlayCd() { ShowKeyStatus(L"PlayCd"); }
void CmdEjectCd() { ShowKeyStatus(L"EjectCd"); }
void CmdRepeat() { ShowKeyStatus(L"Repeat"); }
void CmdRandom() { ShowKeyStatus(L"Random"); }
void CmdReptPlayed() { ShowKeyStatus(L"ReptPlayed"); }
void CmdLooopLoaded() { ShowKeyStatus(L"LooopLoaded"); }
void CmdLoopList() { ShowKeyStatus(L"LoopList"); }
void CmdSinglePlay() { ShowKeyStatus(L"SinglePlay"); }
void CmdInputMonitor() { ShowKeyStatus(L"InputMonitor"); }
void CmdTitleInfo() { ShowKeyStatus(L"TitleInfo"); }
void CmdListWindow() { ShowKeyStatus(L"ListWindow"); }
void CmdPlayerInfo() { ShowKeyStatus(L"PlayerInfo"); }
void CmdPlaylist() { ShowKeyStatus(L"Playlist"); }
void CmdSongsLoaded() { ShowKeyStatus(L"SongsLoaded"); }
void CmdSongInfo() { ShowKeyStatus(L"SongInfo"); }
void CmdScrollUp() { ShowKeyStatus(L"ScrollUp"); }
void CmdScrollDown() { ShowKeyStatus(L"ScrollDown"); }
void CmdZeroList() { ShowKeyStatus(L"ZeroList"); }
void CmdEqualizer() { ShowKeyStatus(L"Equalizer"); }
void CmdEq31Bands() { ShowKeyStatus(L"Eq31Bands"); }
void CmdEqExtra() { ShowKeyStatus(L"EqExtra"); }
void CmdEqReset() { ShowKeyStatus(L"EqReset"); }
void CmdEqInvert() { ShowKeyStatus(L"EqInvert"); }
void CmdEqPreset1() { ShowKeyStatus(L"EqPreset1"); }
void CmdEqPreset2() { ShowKeyStatus(L"EqPreset2"); }
void CmdEqPreset3() { ShowKeyStatus(L"EqPreset3"); }
void CmdEqPreset4() { ShowKeyStatus(L"EqPreset4"); }
void CmdEffects() { ShowKeyStatus(L"Effects"); }
void CmdEffectsWindow() { ShowKeyStatus(L"EffectsWindow"); }
void CmdPitch() { ShowKeyStatus(L"Pitch"); }
void CmdPitchDown() { ShowKeyStatus(L"PitchDown"); }
void CmdPitchDown2() { ShowKeyStatus(L"PitchDown2"); }
void CmdPitchUp2() { ShowKeyStatus(L"PitchUp2"); }
void CmdPitchUp() { ShowKeyStatus(L"PitchUp"); }
void CmdPitchReset() { ShowKeyStatus(L"PitchReset"); }
void CmdTempo() { ShowKeyStatus(L"Tempo"); }
void CmdTempoDown() { ShowKeyStatus(L"TempoDown"); }
void CmdTempoUp() { ShowKeyStatus(L"TempoUp"); }
void CmdTempoReset() { ShowKeyStatus(L"TempoReset"); }
void CmdSpeed() { ShowKeyStatus(L"Speed"); }
void CmdSpeedDown() { ShowKeyStatus(L"SpeedDown"); }
void CmdSpeedUp() { ShowKeyStatus(L"SpeedUp"); }
void CmdSpeedReset() { ShowKeyStatus(L"SpeedReset"); }
void CmdFileOutWindow() { ShowKeyStatus(L"FileOutWindow"); }
void CmdViewCatalog() { ShowKeyStatus(L"ViewCatalog"); }
void CmdREADME() { ShowKeyStatus(L"README"); }
void CmdAbout() { ShowKeyStatus(L"About"); }
void CmdViewLog() { ShowKeyStatus(L"ViewLog"); }
void OnKeyPlayIndex() { ShowKeyStatus(L"PlayIndex"); }
void CmdVolumeDown() { ShowKeyStatus(L"VolumeDown"); }
void CmdVolumeUp() { ShowKeyStatus(L"VolumeUp"); }
