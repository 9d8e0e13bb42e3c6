// Window geometry kept in the settings record. The terminal shows no windows; the window-size
// commands still change the records so that the settings files stay those of the graphical build.
// These operations only change records; the command handlers show the status.
#pragma once
#include <cstdint>

struct Settings;

struct WindowGeometry {
  int32_t x, y, w, h;
};
// Factory geometry of windows 1 to 16 (index 0 unused). Both sets are equal except the height of
// window 2, which is OV_WINDOW2HEIGHTSET1 in set 1.
constexpr WindowGeometry g_factorywindows[17] = {
    {0, 0, 0, 0},         {20, 62, 312, 466},  {20, 62, 312, 466},  {341, 62, 422, 466},
    {20, 559, 743, 281},  {30, 569, 743, 281}, {341, 559, 320, 241}, {473, 62, 530, 670},
    {737, 62, 530, 670},  {671, 62, 530, 670}, {605, 62, 530, 670}, {407, 62, 530, 670},
    {539, 62, 530, 670},  {341, 62, 400, 466}, {341, 62, 400, 466}, {20, 62, 354, 144},
    {20, 559, 300, 241},
};
constexpr int32_t OV_WINDOW2HEIGHTSET1 = 90;
constexpr int32_t OV_FACTORYLISTWIDTH = 402;

// Factory geometry of windows 1 to 16 and the factory list widths, for window-size set 0 or 1.
void FactoryWindowSizes(Settings& record, int set);
void FactoryWindowSizes(int set);  // of g_sets

// Copies the window-size set and the geometry of windows 1 to 16 (both sets, not `open`) of the
// saved settings file into g_sets. 0 done (or factory sizes when there is no file at all),
// 1 the file cannot be opened, 2 it is too short; on failure g_sets is unchanged.
int DoSavedSize();

void WindowFactorySizes();
void WindowSavedSizes();
void WindowAltSizes();
void WindowDefaultSizes();
