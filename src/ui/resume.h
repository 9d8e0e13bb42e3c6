// Playing on from where the user stopped or quit: the point is kept per playlist when a song is
// stopped, and the next Play starts that song there. A song that ended by itself leaves none.
#pragma once

// Keeps the playing song and its position for the current playlist (Stop, Quit).
void RememberStopPoint();
// At Play: when the playlist has a point, its song is the one to start. True when armed.
bool ArmResume();
// Main loop: seeks the armed song once it plays; a point is used once.
void ResumeTick();
