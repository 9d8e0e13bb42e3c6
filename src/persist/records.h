// Played marks of the current playlist.
#pragma once

void FreePlayedMarks();
void ClearPlayedMarks();
