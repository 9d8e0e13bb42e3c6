#include "persist/windowsizes.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "base/errorlog.h"
#include "base/homepaths.h"
#include "persist/settings.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Geometry is applied to the open windows; a terminal has none.
void ReapplyWindowGeometry() {}

// Takes the window-size set and the geometry of windows 1 to 16 (both sets, `open` excluded).
void CopyWindowSizes(Settings& to, const Settings& from) {
  // An out-of-range set would index past the two per-set values of every window record.
  to.windowsizeset = static_cast<uint32_t>(from.windowsizeset) < 2 ? from.windowsizeset : 0;
  for (int id = 1; id < OV_WINDOWS; ++id) {
    WindowRecord& t = to.windows[id];
    const WindowRecord& f = from.windows[id];
    for (int s = 0; s < 2; ++s) {
      t.x[s] = f.x[s];
      t.y[s] = f.y[s];
      t.w[s] = f.w[s];
      t.h[s] = f.h[s];
    }
  }
}

}  // namespace

void FactoryWindowSizes(int set) { FactoryWindowSizes(g_sets, set); }

void WindowFactorySizes() {
  FactoryWindowSizes(0);
  FactoryWindowSizes(1);
  ReapplyWindowGeometry();
}

int DoSavedSize() {
  const char* path = g_settingspath;
  if (!path[0]) {
    if (!g_defaultsetspath[0] || !ovFileExists(g_defaultsetspath)) {
      WindowFactorySizes();
      return 0;
    }
    path = g_defaultsetspath;
  }
  FilePtr file{ovfopen(path, "rb")};
  if (!file) {
    ovLogf(L"DoSavedSize ovfopen failed on '%ls'", ovWiden(std::string(path)).c_str());
    return 1;
  }
  auto saved = std::make_unique<Settings>();
  // The record is the end of the file, whatever its version.
  fseek(file.get(), -static_cast<long>(OV_SETTINGSSIZE), SEEK_END);
  if (fread(saved.get(), OV_SETTINGSSIZE, 1, file.get()) != 1) {
    ovLogf(L"DoSavedSize fread failed on '%ls'", ovWiden(std::string(path)).c_str());
    return 2;
  }
  CopyWindowSizes(g_sets, *saved);
  ReapplyWindowGeometry();
  return 0;
}

void WindowSavedSizes() { DoSavedSize(); }

void WindowAltSizes() {
  g_sets.windowsizeset = 1 - g_sets.windowsizeset;
  ReapplyWindowGeometry();
}

void WindowDefaultSizes() {
  auto defaults = std::make_unique<Settings>();
  if (LoadDefaultSettings(*defaults) != 0) return;
  CopyWindowSizes(g_sets, *defaults);
  ReapplyWindowGeometry();
}
