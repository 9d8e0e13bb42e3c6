// Shared by the fuzz targets: a private scratch home with the program's folders, logging to
// nowhere, a settings record reset before every input, and a sink in place of the output chain
// that checks what a decoder hands it.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/errorlog.h"
#include "base/homepaths.h"
#include "base/registry.h"
#include "decoders/decodercontract.h"
#include "decoders/formats.h"
#include "engine/batch.h"
#include "engine/playerstate.h"
#include "persist/currentlist.h"
#include "persist/records.h"
#include "persist/settings.h"
#include "player/chainclient.h"
#include "platform/report.h"
#include "player/chainclient.h"
#include "platform/sync.h"
#include "player/chainclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {
namespace fs = std::filesystem;

// A fault the sanitizers cannot see (a broken promise of the decoder contract) ends the run the
// way a sanitizer would, so libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what) {
  fprintf(stderr, "fuzz check failed: %s\n", what);
  abort();
}
inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

inline void SetPath(char* dst, const fs::path& p) { snprintf(dst, 260, "%s", p.c_str()); }

inline void WriteFile(const fs::path& p, const uint8_t* data, size_t size) {
  FILE* f = fopen(p.c_str(), "wb");
  Check(f != nullptr, "scratch file cannot be written");
  if (size) fwrite(data, 1, size, f);
  fclose(f);
}

// Songs named by the playlist seeds: a folder of this process's scratch home, so no two jobs
// share one. Seeds and crashers name it as kSongsMark, which the playlist target replaces by the
// folder: an input means the same in every process.
inline constexpr char kSongsMark[] = "@SONGS@";
inline constexpr const char* kListedSongs[] = {"a.mp3", "b.wav", "c.aif", "d.raw"};

// The named locks are shared by all of this user's instances: a target killed while it holds one
// (a timeout, a crash) must not stop the user's players or another target. Each process gets
// locks of its own, unlinked at once so none is left behind.
inline void PrivateLocks() {
  for (ovNamedLock* lock : {&g_loglock, &g_instancelock, &g_initlock}) {
    snprintf(lock->name, sizeof lock->name, "ovfuzz%s%d", lock == &g_loglock ? "log" : lock == &g_initlock ? "init" : "inst",
             static_cast<int>(getpid()));
    if (ovNamedSemaphoreOpen(&lock->handle, lock->name) == 0)
      sem_unlink(("/" + std::string(lock->name) + "." + std::to_string(getuid())).c_str());
  }
}

struct Scratch {
  fs::path dir;
  Settings factory{};
  Scratch() {
    const char* base = getenv("ORVANE_FUZZ_SCRATCH");
    std::string tmpl = (base && *base ? fs::path(base) : fs::exists("/dev/shm") ? fs::path("/dev/shm")
                                                                                : fs::temp_directory_path()) /
                       "orvane-fuzz-XXXXXX";
    Check(mkdtemp(tmpl.data()) != nullptr, "no scratch folder");
    dir = tmpl;
    fs::path S = dir / "ovsettings";
    for (const char* sub : {"ovsettings", "ovrecords", "ovplaylists", "ovfileout", "songs", "listed"})
      fs::create_directories(dir / sub);
    const uint8_t bytes[4] = {0, 0, 0, 0};
    for (const char* name : kListedSongs) WriteFile(dir / "listed" / name, bytes, sizeof bytes);
    SetPath(g_homedir, dir);
    SetPath(g_settingsdir, S);
    SetPath(g_recordsdir, dir / "ovrecords");
    SetPath(g_playlistsdir, dir / "ovplaylists");
    SetPath(g_fileoutdir, dir / "ovfileout");
    SetPath(g_keybindingspath, S / "ovkeybindings.txt");
    SetPath(g_droplistpath, S / "ovdrop.ovf");
    SetPath(g_cdlistpath, S / "ovcda.ovf");
    SetPath(g_audioinlistpath, S / "ovaudioin.ovf");
    SetPath(g_audioinsongpath, S / "ovaudioin.ova");
    SetPath(g_tmplistpath, S / "ovplaylisttmpf.ovf");
    SetPath(g_dropsetspath, S / "ovdrop.ovs");
    SetPath(g_cdsetspath, S / "ovcda.ovs");
    SetPath(g_audioinsetspath, S / "ovaudioin.ovs");
    SetPath(g_defaultsetspath, S / "ovdefault.ovs");
    SetPath(g_recentlistpath, S / "ovrecentlistname.txt");
    // Every message is still formatted; only the file is nowhere.
    snprintf(g_logpath, sizeof g_logpath, "/dev/null");
    PrivateLocks();
    // Message boxes are formatted by their callers; showing them would only flood the output.
    g_platformreport.messagebox = [](const std::wstring&) {};
    g_instance = 0;
    LoadFactorySettings(factory);
    factory.logflags = 6;
    factory.logmaxtotal = 1 << 30;
    factory.logburstcount = 1 << 30;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

inline Scratch& Home() {
  static Scratch s;
  return s;
}

inline fs::path SongsDir() { return Home().dir / "listed"; }

// Before every input: nothing from the previous one may steer this one.
inline void Reset() {
  Scratch& s = Home();
  g_sets = s.factory;
  g_setssaved = s.factory;
  g_logbusy = 0;
  g_logtotal = g_lograte = 0;
  g_state.stop = 0;
  g_state.paused = 0;
  g_skip = 0;
  g_repeat = 0;
  g_loopstart = 0;
  g_loopstarton = 0;
  g_loopendon = 0;
  g_batchcount = 0;
  g_playlistpath[0] = g_settingspath[0] = g_recordspath[0] = g_lastsettingsread[0] = 0;
  g_songsnum = 0;
}

// The output chain's stand-in: blocks only between start and end, whole frames of 16-bit samples,
// every byte readable (the sanitizers see the reads).
struct Sink {
  int starts = 0;
  int ends = 0;
  uint64_t bytes = 0;
  uint32_t sum = 0;
};
inline Sink g_sink;

inline int SinkIOStart() {
  Check(g_sink.starts == g_sink.ends, "output started twice");
  const int ch = g_state.channels.load();
  Check(ch >= 1 && ch <= 8, "output started without a channel count");
  Check(g_state.samplerate.load() > 0, "output started without a sample rate");
  g_sink.starts++;
  return 1;
}
inline int SinkOutChain1(void* buf, int bytes) {
  Check(g_sink.starts == g_sink.ends + 1, "block outside a started output");
  if (!buf) {
    Check(bytes <= 0, "null block with a size");
    return 0;
  }
  Check(bytes > 0, "empty block");
  const int frame = 2 * g_state.channels.load();
  Check(bytes % frame == 0, "block is not whole frames");
  const unsigned char* p = static_cast<const unsigned char*>(buf);
  for (int i = 0; i < bytes; i++) g_sink.sum += p[i];
  g_sink.bytes += static_cast<uint64_t>(bytes);
  return 0;
}
inline void SinkIOEnd() {
  Check(g_sink.starts == g_sink.ends + 1, "output ended without a start");
  g_sink.ends++;
}

// Makes the bytes the one song of the batch, named `name` in the scratch folder: as a file and
// in song memory. Returns its path.
inline fs::path LoadSong(const std::string& name, const uint8_t* data, size_t size) {
  Scratch& s = Home();
  fs::path path = s.dir / "songs" / name;
  WriteFile(path, data, size);
  static std::string song;
  song.assign(reinterpret_cast<const char*>(data), size);
  song.push_back('\0');  // an empty song still has a valid pointer
  g_songptr[0] = reinterpret_cast<unsigned char*>(song.data());
  g_songptr[1] = g_songptr[0] + size;
  SetPath(g_batchpaths[0], path);
  g_batchcount = 1;
  return path;
}

// Plays the bytes as a song named `name` in the scratch folder: from song memory (direct 0) or
// from the file (1), with the decoder its extension chooses, into the sink.
inline void PlaySong(const std::string& name, const uint8_t* data, size_t size, int direct) {
  const fs::path path = LoadSong(name, data, size);
  SetPath(g_state.path, path);
  g_state.format = GetFormatCode(g_state.path);
  g_state.direct = direct;
  g_state.channels = 0;
  g_state.samplerate = 0;
  g_sink = Sink{};
  g_decoderoutput = {SinkIOStart, SinkOutChain1, SinkIOEnd};
  DecoderEntry entry = ChooseDecoder(g_state.format);
  Check(entry != nullptr, "no decoder for the extension");
  entry();
  Check(g_sink.starts == g_sink.ends, "output left open");
  g_batchcount = 0;
}

}  // namespace fuzz
