// Song memory: the batch of songs held in memory while they play.
#pragma once

void FreeSongMem();
