// Stage hooks the output chain calls before their engines exist.
#pragma once

// True while the play thread drives the high-quality effect (it feeds the chain itself). Until
// that effect exists no song runs it.
bool HqEffectRunning();
