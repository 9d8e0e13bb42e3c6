#include "persist/records.h"

// Played marks are kept once playlists open.
void FreePlayedMarks() {}
void ClearPlayedMarks() {}
