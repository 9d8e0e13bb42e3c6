// Releasing the pitch, tempo and speed engines at quit.
#pragma once

void ReleaseEffects();
