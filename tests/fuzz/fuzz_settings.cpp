// The settings record reader and its checks. The first byte chooses which file the rest becomes
// and how it is read: a playlist's settings file as it comes, or padded or cut to the current or
// the "0.1.27" length with that version's trailer (so the length test passes), the drop
// playlist's settings (whose length is not tested), or the default settings.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzzcommon.h"

namespace {
std::vector<uint8_t> Shaped(const uint8_t* data, size_t size, size_t length, const char* version) {
  std::vector<uint8_t> bytes(data, data + std::min(size, length));
  bytes.resize(length, 0);
  memcpy(bytes.data() + length - 16, version, 6);
  return bytes;
}

// What every reader promises: texts end inside their buffers, chosen values in their ranges.
void CheckRecord(const Settings& s) {
  using fuzz::Check;
  auto ends = [](const char* text, size_t n) { return memchr(text, 0, n) != nullptr; };
  Check(ends(s.vdiskfolder, sizeof s.vdiskfolder), "vdiskfolder unterminated");
  for (const FormatSlot& slot : s.formats) Check(ends(slot.folder, sizeof slot.folder), "slot folder unterminated");
  for (const char* t : {s.inputhost, s.outputhost, s.inputdevice, s.outputdevice}) Check(ends(t, 260), "device name unterminated");
  for (const EqPreset& p : s.eqleft) Check(ends(p.name, sizeof p.name), "preset name unterminated");
  for (const EqPreset& p : s.eqright) Check(ends(p.name, sizeof p.name), "preset name unterminated");
  Check(static_cast<uint32_t>(s.eqpreset) < OV_EQPRESETS, "eqpreset out of range");
  Check(static_cast<uint32_t>(s.fileoutformat) < 6, "fileoutformat out of range");
  Check(static_cast<uint32_t>(s.windowsizeset) < 2, "windowsizeset out of range");
  for (const FileOutSlotInfo& info : g_fileoutslots) Check(s.formats[info.slot].code == info.code, "format slot code");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::Reset();
  fuzz::Scratch& home = fuzz::Home();
  const int mode = data[0] % 6;
  data++, size--;
  const std::filesystem::path listsets = home.dir / "ovsettings" / "list.ovs";
  std::filesystem::remove(g_defaultsetspath);
  std::filesystem::remove(g_dropsetspath);
  std::vector<uint8_t> bytes(data, data + size);
  if (mode == 1) bytes = Shaped(data, size, OV_SETTINGSSIZE, OV_SETTINGSVERSION);
  if (mode == 2) bytes = Shaped(data, size, OV_SETTINGSSIZE127, OV_SETTINGSVERSION127);
  const char* target = mode <= 2 ? listsets.c_str() : mode == 3 ? g_dropsetspath : g_defaultsetspath;
  fuzz::WriteFile(target, bytes.data(), bytes.size());
  if (mode == 5) {
    Settings record{};
    LoadDefaultSettings(record);
    CheckRecord(record);
    return 0;
  }
  fuzz::SetPath(g_playlistpath, mode == 3 ? std::filesystem::path(g_droplistpath) : home.dir / "ovplaylists" / "list.ovf");
  fuzz::SetPath(g_settingspath, target);
  if (mode == 4) {
    // The record straight from the bytes, as ValidateSettings meets it after a read.
    Settings record{};
    if (!bytes.empty()) memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
    ValidateSettings(record);
    CheckRecord(record);
    return 0;
  }
  LoadSettings();
  CheckRecord(g_sets);
  return 0;
}
