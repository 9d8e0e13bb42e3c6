// Window geometry kept in the settings record. The terminal shows no windows; the window-size
// commands still change the records so that the settings files stay those of the graphical build.
// These operations only change records; the command handlers show the status.
#pragma once
#include <cstdint>

#include "persist/settings.h"

void FactoryWindowSizes(int set);  // of g_sets

// Copies the window-size set and the geometry of windows 1 to 16 (both sets, not `open`) of the
// saved settings file into g_sets. 0 done (or factory sizes when there is no file at all),
// 1 the file cannot be opened, 2 it is too short; on failure g_sets is unchanged.
int DoSavedSize();

void WindowFactorySizes();
void WindowSavedSizes();
void WindowAltSizes();
void WindowDefaultSizes();
