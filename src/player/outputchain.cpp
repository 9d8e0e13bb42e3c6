#include "player/outputchain.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/errorlog.h"
#include "audio/devices.h"
#include "audio/streams.h"
#include "decoders/decodercontract.h"
#include "effects/equalizer.h"
#include "effects/pitchtempo.h"
#include "effects/stages.h"
#include "engine/batch.h"
#include "engine/outputbuffers.h"
#include "engine/playerstate.h"
#include "fileout/fileoutput.h"
#include "persist/settings.h"
#include "platform/sync.h"
#include "platform/text.h"

std::atomic<int> g_outmode{OV_OUTSTEREO};
std::atomic<float> g_sepgain{1.0f}, g_sepgain2{0.0f}, g_pangain{0.5f}, g_pangain2{0.5f};
std::atomic<int> g_separation{100};
char* g_fxoutbuffer = nullptr;
bool g_songoutputclosed = false;
std::atomic<int64_t> g_songframesout{0};

namespace {

constexpr int OV_MONOPIECE = 9408;
constexpr int OV_STEREOPIECE = OV_BLOCKSIZE;
constexpr uint32_t OV_DRAINMS = 30000;
// A running output stream calls back every ~50 ms; this long without a call (and not paused)
// means the device is gone and nobody will empty the FIFO.
constexpr uint32_t OV_DEADDEVICEMS = 5000;

// How the current song is output, taken from the settings once at its start so that a change
// in the middle of a song cannot split its open and close between two modes.
struct SongOutput {
  int fileout = 0;
  bool livein = false;
  bool monitor = false;
  bool separate = false;
};
SongOutput l_song;

char* l_monobuf = nullptr;
int l_monosize = 0;

// A song that ended by itself leaves its output held: the stream runs on and its last samples
// stay in the device FIFO, undrained, for the next song to follow without a gap.
struct HeldOutput {
  bool held = false;
  int rate = 0;
  int channels = 0;
  int tailbytes = 0;  // the song's end padding, last in the device FIFO
};
HeldOutput l_held;
// Bytes of end padding the current song has handed on; -1 once they no longer map one to one
// onto the device FIFO's bytes (effects).
int l_tailbytes = 0;


bool StopRequested() { return g_state.stop.load(std::memory_order_relaxed) & STOP_REQUEST; }

// Posts left from the last song would only make the next waits spin once each.
void DropPosts(ovFifo* f) {
  if (f && f->sem)
    while (ovSemaphoreTimedWait(f->sem, 0) == 0) {
    }
}

// Products are truncated toward zero; the ends of the range saturate instead of wrapping, so an
// inverted full-scale sample never flips to the opposite full scale.
int16_t Sample16(float v) {
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(static_cast<int>(v));
}

int16_t Negate16(int v) { return static_cast<int16_t>(std::clamp(-v, -32768, 32767)); }

// Tracks whether the device still calls back while a writer waits.
class DeviceWatch {
 public:
  DeviceWatch() : beat_(ovOutputCallbackCount()), since_(ovmsclock()) {}
  bool Dead() {
    uint32_t now = ovmsclock();
    uint32_t beat = ovOutputCallbackCount();
    if (beat != beat_ || g_state.paused.load(std::memory_order_relaxed)) {
      beat_ = beat;
      since_ = now;
      return false;
    }
    return now - since_ >= OV_DEADDEVICEMS;
  }

 private:
  uint32_t beat_, since_;
};

bool EnsureFxBuffer() {
  if (!g_fxoutbuffer) g_fxoutbuffer = static_cast<char*>(malloc(OV_FXOUTSIZE));
  return g_fxoutbuffer != nullptr;
}

// The pitch, tempo and speed stage.
void WriteFiFo(const void* buf, int bytes) {
  if (!EnsureFxBuffer()) {
    ovLog(L"WriteFiFo OVMALLOC g_fxoutbuffer failed");
    WriteBlockFifo(buf, bytes);
    return;
  }
  int produced = OV_FXOUTSIZE;
  ApplyEffects(buf, bytes, g_fxoutbuffer, &produced);
  if (produced > 0) WriteBlockFifo(g_fxoutbuffer, produced);
}

void Drain() {
  uint32_t start = ovmsclock();
  DeviceWatch watch;
  while (!StopRequested()) {
    if (!g_pafifoout || (ovFifoFill(g_pafifoout) == 0 && ovFifoFillB(g_ovfifo) == 0 && ovReplayBytes() == 0)) return;
    if (ovmsclock() - start >= OV_DRAINMS || watch.Dead()) return;
    // The device callback posts each time it takes from the FIFO; timed, so a stop is seen.
    ovSemaphoreTimedWait(g_pafifoout->sem, 100);
  }
}

bool PausedNow() { return g_state.paused.load(std::memory_order_relaxed) != 0; }

bool SongSkipped() {
  return g_skip.load(std::memory_order_relaxed) ||
         (g_state.stop.load(std::memory_order_relaxed) & (STOP_REQUEST | STOP_SKIPPED));
}

// Played to the device from a decoder, on a stream that may run on into the next song (the
// high-quality effect's collection takes a song's time before it plays anything).
bool HoldableSong() {
  return l_song.fileout == 0 && !l_song.livein && !HqEffectRunning() && !LoadSetting(RestartStreams(g_sets));
}

void CloseSongStreams() {
  ovClosePAStreamIn();
  ovClosePAStreamInOut();
  ovClosePAStreamOut(1, 0);
}

// Stopped or skipped: what is still queued, in the FIFOs and in the device, is not heard.
void DropQueuedOutput() {
  ovAbortPAStreams();  // first: its fade takes the FIFO's next samples
  ovFifoReset(g_pafifoout);
  DropPosts(g_pafifoout);
  ovFifoResetB(g_ovfifo);
}

int OpenSongStreams() {
  int outhost = g_outhost, outdevice = g_outdevice;
  int inhost = g_inhost, indevice = g_indevice;
  // One duplex stream serves both directions of one host.
  int duplexout = inhost == outhost ? outdevice : -1;
  bool wantoutput = l_song.fileout == 0 || l_song.monitor;
  if (!l_song.livein) return l_song.fileout == 0 ? ovOpenPAStreamOut(outhost, outdevice) : 0;
  if (l_song.separate) {
    if (ovOpenPAStreamIn() != 0) return 1;
    return wantoutput ? ovOpenPAStreamOut(outhost, outdevice) : 0;
  }
  if (wantoutput) return ovOpenPAStreamInOut(inhost, indevice, duplexout);
  return ovOpenPAStreamIn();
}

}  // namespace

void ovSetOutputGains(int separation, int pan) {
  float c = 0.5f + separation * 0.5f / 100.0f;
  g_separation = separation;
  g_sepgain = c;
  g_sepgain2 = 1.0f - c;
  g_pangain = pan / 100.0f;
  g_pangain2 = (100 - pan) / 100.0f;
}

int ovVolumeToGain(int volume) {
  int thousandths;
  if (volume <= 0)
    thousandths = 0;
  else if (volume >= 1000)
    thousandths = 1000;
  else
    thousandths = static_cast<int>(std::exp((volume - 1000) / 200.0) * 1000.0 + 0.5);
  return thousandths * 32767 / 1000;
}

void ApplyOutputMode(int16_t* block, int frames, int mode, int invertright) {
  int transform = mode & 0xff;
  float c = g_sepgain, c2 = g_sepgain2;
  float pr = g_pangain, pl = g_pangain2;  // right weight p/100, left weight (100 - p)/100
  bool separate = g_separation.load(std::memory_order_relaxed) < 100;
  bool swap = (mode & OV_OUTMODESWAP) != 0;
  // Plain stereo leaves every sample as it is: no pass over the block.
  if (transform == OV_OUTSTEREO && !invertright && !separate && !swap) return;
  for (int f = 0; f < frames; f++) {
    int l = block[2 * f], r = block[2 * f + 1];
    int16_t lo, ro;
    switch (transform) {
      case OV_OUTSTEREO: {
        if (invertright) r = Negate16(r);
        lo = static_cast<int16_t>(l);
        ro = static_cast<int16_t>(r);
        if (separate) {
          lo = Sample16(c * l + c2 * r);
          ro = Sample16(c * r + c2 * l);
        }
        if (swap) std::swap(lo, ro);
        break;
      }
      case OV_OUTMONOMIX:
        lo = Sample16(l * pl + r * pr);
        ro = invertright ? Negate16(lo) : lo;
        break;
      case OV_OUTLEFT:
        lo = static_cast<int16_t>(l);
        ro = invertright ? Negate16(l) : lo;
        break;
      case OV_OUTRIGHT:
        lo = static_cast<int16_t>(r);
        ro = invertright ? Negate16(r) : lo;
        break;
      case OV_OUTMONODIFF:
        lo = Sample16(l * pl - r * pr);
        ro = invertright ? Negate16(lo) : lo;
        break;
      default:
        lo = static_cast<int16_t>(l);
        ro = invertright ? Negate16(r) : static_cast<int16_t>(r);
        break;
    }
    block[2 * f] = lo;
    block[2 * f + 1] = ro;
  }
}

namespace {

// Everything but the device output FIFO, which may still hold the last song's end.
void ResetBuffersButDevice() {
  ovFifoResetB(g_ovfifo);
  ovFifoReset(g_pafifoin);
  DropPosts(g_pafifoin);
  if (l_monobuf) memset(l_monobuf, 0, l_monosize);
  // Zero from their allocation until a decoder uses them: a recording or a FLAC does not make
  // their pages resident.
  if (g_mp3bufsused.exchange(false)) {
    if (g_mp3inpbuf) memset(g_mp3inpbuf, 0, OV_MP3INPBUFSIZE);
    if (g_mp3decbuf) memset(g_mp3decbuf, 0, OV_MP3DECBUFSIZE);
  }
}
}  // namespace

void ovResetBuffers() {
  ovFifoReset(g_pafifoout);
  ovDropReplay();
  DropPosts(g_pafifoout);
  ResetBuffersButDevice();
}

// The decoders and the buffers lie below the chain and reach it through these.
[[maybe_unused]] static const bool l_hooksfilled =
    (g_decoderoutput = {ovIOStart, ovOutChain1, ovIOEnd, ovOutChainTail}, g_freechainbuffers = ovFreeChainBuffers, true);

void ovFreeChainBuffers() {
  free(l_monobuf);
  l_monobuf = nullptr;
  l_monosize = 0;
  free(g_fxoutbuffer);
  g_fxoutbuffer = nullptr;
}

std::atomic<bool> g_songseeked{false};
std::atomic<uint64_t> g_songendposition{0};

// The last song's held output ends: played out unless stopped, then closed as at a song's end.
void ovEndHeldOutput() {
  if (!l_held.held) return;
  l_held = HeldOutput{};
  if (StopRequested()) {
    DropQueuedOutput();
  } else if (!PausedNow() && !ovOutputStreamRunning()) {
    // Nothing plays it any more: what is still queued belongs to the last song and must not
    // play at the next start.
    ovFifoReset(g_pafifoout);
  } else {
    Drain();
  }
  CloseSongStreams();
}

void ovFinishOutput() {
  ovEndHeldOutput();
  if (StopRequested()) DropQueuedOutput();
  // Closing (not stopped) waits until the device has played the last sample.
  ovClosePAStreamIn();
  ovClosePAStreamInOut();
  ovClosePAStreamOut(1, 1);
}

bool ovOutputHeld() { return l_held.held; }

int ovIOStart() {
  const int fileout = LoadSetting(g_sets.fileoutformat);
  const bool livein = g_state.format == OV_LIVEINPUTFORMAT;
  // The same stream format, a stream still running (or paused) and a song played as the last
  // one was: the device FIFO flows on into this song.
  const bool join = l_held.held && fileout == 0 && !livein && !HqEffectRunning() &&
                    g_state.samplerate.load() == l_held.rate && g_state.channels.load() == l_held.channels &&
                    g_pastreamout && g_outstreamrate == l_held.rate && !LoadSetting(RestartStreams(g_sets)) &&
                    (PausedNow() || ovOutputStreamRunning());
  if (join) {
    // The last song's end padding gives way to this song.
    if (l_held.tailbytes > 0) ovFifoDropNewest(g_pafifoout, l_held.tailbytes);
    l_held = HeldOutput{};
    ResetBuffersButDevice();
  } else {
    ovEndHeldOutput();
    ovResetBuffers();
  }
  // Only now: the held song's drain above may need its end counted as queued.
  ovSetSongQueued(false);
  g_gaplessjoin = join;
  l_tailbytes = 0;
  ClearEffects();  // a song that ended without its flush leaves nothing for this one
  uint32_t eq = LoadSetting(g_sets.eqflags);
  EqInit((eq & 4) ? 31 : 10, 1, (eq & 8) ? 1 : 0);
  EqDoParamChange();
  g_volleft = ovVolumeToGain(LoadSetting(g_sets.volumeleft));
  g_volright = ovVolumeToGain(LoadSetting(g_sets.volumeright));

  l_song.fileout = fileout;
  l_song.livein = livein;
  l_song.monitor = LoadSetting(g_sets.inputmonitor) != 0;
  l_song.separate = LoadSetting(g_sets.separatestreams) != 0;

  if (OpenSongStreams() != 0) {
    // No output at all: every other song would fail the same way, so the run stops here.
    if (ovNoOutput(nullptr)) SetStopBits(STOP_REQUEST);
    return -1;
  }
  if (l_song.fileout != 0) {
    if (ovOutputFileIsOpen()) {
      ovLog(L"ovIOStart warning output file was already open");
      ovForgetOutputFile();
    }
    if (ovOpenOutputFile() != 0) {
      ovLog(L"ovIOStart ovOpenOutputFile failed");
      return -1;
    }
  }
  // A pause holds the new song too: resuming starts the streams.
  bool paused = g_state.paused.load(std::memory_order_relaxed);
  if (!paused) ovStartPAStreams();
  // A stream that would not start never empties the FIFO: the song would wait forever.
  bool wantoutput = l_song.fileout == 0 || (l_song.livein && l_song.monitor);
  if (wantoutput && !paused && !ovOutputStreamRunning()) {
    ovClosePAStreamIn();
    ovClosePAStreamInOut();
    ovClosePAStreamOut(0, 1);
    if (l_song.fileout != 0 && ovOutputFileIsOpen()) {
      ovCloseWriteFormat(l_song.fileout);
      ovCloseOutputFile();
    }
    return -1;
  }
  return 1;
}

int ovOutChain1(void* buf, int bytes) {
  if (!buf) {
    if (bytes > 0) {
      ovLog(L"ovOutChain1 NULL buf");
      return 1;
    }
    ovOutChain2(nullptr, 0);
    return 0;
  }
  if (bytes <= 0) return 0;
  l_tailbytes = 0;  // what went out as padding is no longer the song's end
  char* p = static_cast<char*>(buf);
  if (g_state.byteswap.load(std::memory_order_relaxed)) {
    for (int i = 0; i + 1 < bytes; i += 2) std::swap(p[i], p[i + 1]);
  }
  bool mono = g_state.channels.load(std::memory_order_relaxed) == 1;
  int piece = mono ? OV_MONOPIECE : OV_STEREOPIECE;
  while (bytes > 0 && !StopRequested()) {
    piece = std::min(piece, bytes);
    if (mono) {
      int samples = piece / 2;
      if (l_monosize < 2 * piece) {
        char* grown = static_cast<char*>(realloc(l_monobuf, 2 * piece));
        if (grown) {
          l_monobuf = grown;
          l_monosize = 2 * piece;
        }
      }
      if (l_monosize < 2 * piece) {
        ovLog(L"ovOutChain1 OVMALLOC failed");
        ovOutChain2(p, piece);
      } else {
        const int16_t* in = reinterpret_cast<const int16_t*>(p);
        int16_t* out = reinterpret_cast<int16_t*>(l_monobuf);
        for (int i = 0; i < samples; i++) out[2 * i] = out[2 * i + 1] = in[i];
        ovOutChain2(l_monobuf, samples * 4);
      }
    } else {
      if (!g_state.ininterleaved.load(std::memory_order_relaxed))
        ovLog(L"ovOutChain1 !g_state.ininterleaved");
      ovOutChain2(p, piece);
    }
    p += piece;
    bytes -= piece;
  }
  return 0;
}

int ovOutChainTail(void* buf, int bytes) {
  int counted = l_tailbytes;
  if (buf && bytes > 0 && counted >= 0) {
    // Through the effects the padding no longer maps one to one onto what reaches the FIFO.
    if (HoldableSong() && EffectsMode() == 0)
      counted += g_state.channels.load(std::memory_order_relaxed) == 1 ? 2 * bytes : bytes;
    else
      counted = -1;
  }
  const int rc = ovOutChain1(buf, bytes);
  l_tailbytes = counted;
  return rc;
}

int ovOutChain2(const void* buf, int bytes) {
  if (!buf) {
    if (bytes > 0) {
      ovLog(L"ovOutChain2 NULL data");
      return 1;
    }
    if (!HqEffectRunning() && EffectsMode() != 0 && EnsureFxBuffer()) {
      // The tail may not fit at once; each call hands on what fits.
      for (;;) {
        int produced = OV_FXOUTSIZE;
        if (ApplyEffects(nullptr, 0, g_fxoutbuffer, &produced) != 0) break;
        if (produced > 0) WriteBlockFifo(g_fxoutbuffer, produced);
        if (produced < OV_FXOUTSIZE) break;
      }
    }
    // Whatever is still inside (effects switched off during the song) belongs to this song.
    ClearEffects();
    WriteBlockFifo(nullptr, 0);
    return 0;
  }
  if (bytes <= 0) return 0;
  if (HqEffectRunning()) {
    // Already processed, whole; a pause holds it here.
    while (g_state.paused.load(std::memory_order_relaxed) && !StopRequested()) ovSleep(100);
    WriteBlockFifo(buf, bytes);
    return 0;
  }
  if (EffectsMode() != 0) {
    WriteFiFo(buf, bytes);
    return 0;
  }
  WriteBlockFifo(buf, bytes);
  return 0;
}

int WriteBlockFifo(const void* buf, int bytes) {
  if (!g_ovfifo) return 1;
  if (!buf || bytes <= 0) return FlushBlock();
  const char* p = static_cast<const char*>(buf);
  int rc = 0;
  while (bytes > 0) {
    // A failed file writer keeps its block, so a full FIFO drops the rest until the song ends.
    int room = ovFifoFreeB(g_ovfifo);
    if (room <= 0) return rc;
    int n = ovFifoWriteB(g_ovfifo, p, std::min(room, bytes));
    p += n;
    bytes -= n;
    if (ovFifoFreeB(g_ovfifo) == 0 && FlushBlock() != 0) rc = 1;
  }
  return rc;
}

int FlushBlock() {
  if (!g_ovfifo) return 1;
  // Only whole frames go on; the block FIFO is never read, so its data starts at buf.
  int len = ovFifoFillB(g_ovfifo) & ~3;
  if (len == 0) {
    ovFifoResetB(g_ovfifo);
    return 0;
  }
  int16_t* block = reinterpret_cast<int16_t*>(g_ovfifo->buf);
  ApplyOutputMode(block, len / 4, g_outmode, LoadSetting(g_sets.invertright));
  if (LoadSetting(g_sets.eqflags) & 1) EqProcess(block, len);
  if (l_song.fileout == 0) {
    WriteDeviceFifo(block, len);
  } else {
    if (l_song.livein && l_song.monitor) WriteDeviceFifo(block, len);
    if (ovOutputToFile(block, len / 4, len) != 0) return 1;
  }
  g_songframesout.fetch_add(len / 4, std::memory_order_relaxed);
  ovFifoResetB(g_ovfifo);
  return 0;
}

int WriteDeviceFifo(const void* block, int bytes) {
  ovFifo* fifo = g_pafifoout;
  if (!fifo || !block || bytes <= 0) return 1;
  DeviceWatch watch;
  while (ovFifoFree(fifo) < bytes) {
    // Live input drops a block rather than fall behind the input clock.
    if (l_song.livein) return 0;
    // A skipped song's rest is not heard: waiting for room would only delay the next song.
    if (SongSkipped()) return 1;
    // Timed, so a stop or a vanished device is noticed even when no callback posts; paused, more
    // slowly (leaving the pause restarts the stream, whose callbacks post).
    ovSemaphoreTimedWait(fifo->sem, PausedNow() ? 1000 : 100);
    if (SongSkipped()) return 1;
    if (watch.Dead()) {
      ovLog(L"WriteDeviceFifo the audio device stopped playing, playback stopped");
      SetStopBits(STOP_REQUEST);
      return 1;
    }
  }
  ovFifoWrite(fifo, block, bytes);
  ovWakeOutputStart();
  return 0;
}

void ovIOEnd() {
  // Known before the flush: the effects' own tail would come after the padding.
  const bool holdable = HoldableSong();
  const int tailbytes = EffectsMode() == 0 ? std::max(l_tailbytes, 0) : 0;
  ovOutChain1(nullptr, 0);
  ovSetSongQueued(true);
  g_state.posms = 0;
  const bool device = l_song.fileout == 0 && !l_song.livein;
  g_songendposition = !device ? 0
                      : SongSkipped() ? UINT64_MAX
                                      : (g_pafifoout ? g_pafifoout->written.load() : 0) - static_cast<uint64_t>(tailbytes);
  // Ended by itself, as it was played from its start: the stream runs on for the next song.
  if (holdable && !SongSkipped() && !g_songseeked.load() && g_pastreamout && (PausedNow() || ovOutputStreamRunning())) {
    l_held = HeldOutput{true, g_state.samplerate.load(), g_state.channels.load(), tailbytes};
    g_songoutputclosed = true;
    return;
  }
  if (l_song.fileout == 0 || l_song.livein) {
    if (!SongSkipped()) {
      Drain();
    } else {
      // Stopped or skipped: what is still queued belongs to this song and is not heard; a stop
      // closes the stream, a skip leaves it for the next song to start again.
      DropQueuedOutput();
    }
    if (StopRequested())
      ovFinishOutput();
    else
      CloseSongStreams();
  }
  if (l_song.fileout != 0 && ovOutputFileIsOpen()) {
    ovCloseWriteFormat(l_song.fileout);
    ovCloseOutputFile();
  }
  g_songoutputclosed = true;
}
