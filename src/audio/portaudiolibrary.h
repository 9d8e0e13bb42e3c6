// PortAudio is loaded only when one of its hosts is wanted (no sound server answers, or the
// settings name one): linked in, it would bring the JACK client library into every start.
#pragma once

// Loads it once; false, logged once, when it or one of the functions used cannot be loaded.
bool ovPaLibraryLoaded();
