// Handlers of the key commands, one per command of the command table.
#pragma once
#include <cstdint>
#include <string>

void CmdQuit();
void CmdPrev();
void CmdPlay();
void CmdPause();
void CmdStop();
void CmdNext();
void CmdPlayCd();
void CmdEjectCd();
void CmdRepeat();
void CmdRandom();
void CmdReptPlayed();
void CmdLooopLoaded();
void CmdLoopList();
void CmdSinglePlay();
void CmdInputMonitor();
void CmdTitleInfo();
void CmdListWindow();
void CmdPlayerInfo();
void CmdPlaylist();
void CmdSongsLoaded();
void CmdSongInfo();
void CmdScrollUp();
void CmdScrollDown();
void CmdZeroList();
void CmdEqualizer();
void CmdEq31Bands();
void CmdEqExtra();
void CmdEqReset();
void CmdEqInvert();
void CmdEqPreset1();
void CmdEqPreset2();
void CmdEqPreset3();
void CmdEqPreset4();
void CmdEffects();
void CmdEffectsWindow();
void CmdPitch();
void CmdPitchDown();
void CmdPitchDown2();
void CmdPitchUp2();
void CmdPitchUp();
void CmdPitchReset();
void CmdTempo();
void CmdTempoDown();
void CmdTempoUp();
void CmdTempoReset();
void CmdSpeed();
void CmdSpeedDown();
void CmdSpeedUp();
void CmdSpeedReset();
void CmdFileOutWindow();
void CmdEditKeyBindings();
void CmdViewCatalog();
void CmdREADME();
void CmdAbout();
void CmdViewLog();
void CmdClearLog();
void CmdWindowAltSizes();
void CmdWindowSavedSizes();
void CmdWindowDefaultSizes();
void CmdWindowFactorySizes();
void OnKeyPlayIndex();
void CmdVolumeDown();
void CmdVolumeUp();
void CmdSeekForward();
void CmdSeekBack();
void CmdSeekForwardMinute();
void CmdSeekBackMinute();
void CmdLoopStart();
void CmdLoopEnd();
void CmdLoopClear();
// Hands over a seek asked for while the engine still worked on the last one (main loop).
void SeekTick();
// Loop points belong to the song they were set in: cleared once another one plays.
void ForgetLoopOfEndedSong();
// "1:23", or "1:02:03" from an hour on.
std::wstring TimeText(uint64_t ms);
// A number in decimal digits, made without a format (the status line's, drawn every second).
std::wstring DecimalText(uint64_t n);
// EqWindow, OpenList, MakeList, SaveListAs, PlayFile and PlayCatalog: ui/listprompts.h.

// Both channels' volume (0..1000) set at once, answered with the Volume line of the keys.
void CmdSetVolume(int32_t volume);
// The same for each channel; values outside 0..1000 are kept and played at the nearest end.
void ApplyVolume(int32_t left, int32_t right);
