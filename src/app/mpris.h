// Desktop control: the player offers the MPRIS 2 interfaces (org.mpris.MediaPlayer2 and its
// Player) on the user's session bus, so media keys, panels and playerctl can drive it.
//
// Everything runs on the main thread: the bus is read between keys and timer ticks, its methods
// run the same command handlers as the keys, and state changes are announced at the ticks.
#pragma once

// Connects to the session bus and takes the name org.mpris.MediaPlayer2.orvane (instance N > 1:
// ...orvane.instanceN). Without a bus the player runs as before, silently.
void MprisStart(int instance);
// The connection's descriptor to wait on, -1 when there is none.
int MprisFd();
// Handles what the bus has sent, without waiting.
void MprisProcess();
// Announces the changes of song, playback state and volume since the last call.
void MprisTick();
// Leaves the bus.
void MprisStop();
