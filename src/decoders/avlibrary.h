// FFmpeg's libraries (MP4 containers, WMA, their tags) are loaded when a song first needs them:
// linked into the program they cost more at every start than the rest of the program together.
#pragma once

// Loads them once; false, logged once, when they or one of the functions used cannot be loaded.
bool ovAvLibraryLoaded();
