/*
 * Turns blocks of 16-bit interleaved stereo samples into an Ogg Vorbis stream in g_tempfilefp,
 * which must already be open and is not closed here. OpenWriteOgg builds the encoder objects in
 * l_ogg and writes the header pages, WriteOgg feeds in samples, and CloseWriteOgg marks the end,
 * drains what is left and releases the objects. Between them Drain moves the data on: analysis
 * block, packet, page, file. Flags in l_ogg record which objects exist, so an open that fails
 * halfway can still be released.
 */
#include "fileout/oggwriter.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/errorlog.h"
#include "engine/playerstate.h"
#include "fileout/fileoutput.h"
#include "platform/text.h"

namespace {

constexpr int l_oggbitrates[14] = {32000, 40000, 48000, 56000, 64000, 80000, 96000,
                                   112000, 128000, 160000, 192000, 224000, 256000, 320000};
constexpr int OV_OGGMAXRETRIES = 64;

// One set of encoder objects for the file being written; the flags say what must be cleared.
struct OggState {
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_dsp_state vd;
  vorbis_block vb;
  ogg_stream_state os;
  ogg_page og;
  ogg_packet op;
  // Each flag is set right after its object's init call. The stream flag comes last, so WriteOgg
  // and CloseWriteOgg test it alone to know that all the objects exist.
  bool info = false, comment = false, dsp = false, block = false, stream = false;
  int oggchannels = 2;
  // Becomes 1 once the page with the end-of-stream mark is out; Drain then asks for no more pages.
  int oggeos = 0;
};
OggState l_ogg;

std::wstring TempPath() { return ovWiden(g_tempfilepath); }

bool WritePage(const ogg_page& page) {
  if (!g_tempfilefp) return false;
  const size_t h = static_cast<size_t>(page.header_len), b = static_cast<size_t>(page.body_len);
  if (fwrite(page.header, 1, h, g_tempfilefp) == h && fwrite(page.body, 1, b, g_tempfilefp) == b) return true;
  // Only the first error number is kept, so a later failure cannot hide the original cause.
  if (g_outfileerrno == 0) g_outfileerrno = errno;
  return false;
}

// Hands every finished block to the packer and writes every full page. False when a write failed.
bool Drain() {
  bool ok = true;
  while (vorbis_analysis_blockout(&l_ogg.vd, &l_ogg.vb) == 1) {
    // The packet argument is null because finished packets are fetched from the bitrate manager in
    // the loop below.
    vorbis_analysis(&l_ogg.vb, nullptr);
    vorbis_bitrate_addblock(&l_ogg.vb);
    while (vorbis_bitrate_flushpacket(&l_ogg.vd, &l_ogg.op)) {
      ogg_stream_packetin(&l_ogg.os, &l_ogg.op);
      while (!l_ogg.oggeos && ogg_stream_pageout(&l_ogg.os, &l_ogg.og)) {
        // A failed write does not end the loops: the encoder is still emptied, and the failure is
        // reported through the result.
        if (!WritePage(l_ogg.og)) ok = false;
        if (ogg_page_eos(&l_ogg.og)) l_ogg.oggeos = 1;
      }
    }
  }
  return ok;
}

// Tries the nominal rate, then each lower rate of the table while the encoder answers that it
// cannot serve the rate at this sample rate and channel count.
int SetupManaged(int channels, long rate, int nominal) {
  // Finds the highest table entry not above nominal. For 128000 that is index 8; when the encoder
  // refuses it, the search below moves to index 7 and tries 112000.
  int step = 13;
  while (step > 0 && l_oggbitrates[step] > nominal) step--;
  int bitrate = nominal;
  int err = 0;
  for (int retries = 0;; retries++) {
    err = vorbis_encode_setup_managed(&l_ogg.vi, channels, rate, -1, bitrate, -1);
    if (err == 0) break;
    if (err != OV_EIMPL || retries >= OV_OGGMAXRETRIES) break;
    while (step >= 0 && l_oggbitrates[step] >= bitrate) step--;
    // No lower rate is left, and err still holds the refusal, so the function returns 1.
    if (step < 0) break;
    bitrate = l_oggbitrates[step];
    // A refused setup may leave half a setup behind: start the next try from a clean record.
    vorbis_info_clear(&l_ogg.vi);
    vorbis_info_init(&l_ogg.vi);
  }
  if (err != 0) {
    ovLogf(L"OpenWriteOgg vorbis_encode_setup_managed error=%d '%ls'", err, TempPath().c_str());
    return 1;
  }
  if (bitrate != nominal)
    ovLogf(L"OpenWriteOgg nominal bitrate set to %d instead of %d '%ls'", bitrate, nominal, TempPath().c_str());
  return 0;
}

}  // namespace

int OggNominalBitrate(int bitrateindex) {
  return bitrateindex >= 0 && bitrateindex < 14 ? l_oggbitrates[bitrateindex] : 128000;
}

void ReleaseOggWriter() {
  // Released in the reverse order of creation, because the block builds on the dsp state and that
  // on the info. With the flags reset afterwards, a second call does nothing.
  if (l_ogg.stream) ogg_stream_clear(&l_ogg.os);
  if (l_ogg.block) vorbis_block_clear(&l_ogg.vb);
  if (l_ogg.dsp) vorbis_dsp_clear(&l_ogg.vd);
  if (l_ogg.comment) vorbis_comment_clear(&l_ogg.vc);
  if (l_ogg.info) vorbis_info_clear(&l_ogg.vi);
  l_ogg.stream = l_ogg.block = l_ogg.dsp = l_ogg.comment = l_ogg.info = false;
}

int OpenWriteOgg() {
  ReleaseOggWriter();
  l_ogg.oggchannels = g_outfileoptions.mono ? 1 : 2;
  const int nominal = OggNominalBitrate(g_outfileoptions.bitrateindex);
  const long rate = g_state.samplerate.load(std::memory_order_relaxed);

  vorbis_info_init(&l_ogg.vi);
  l_ogg.info = true;
  if (SetupManaged(l_ogg.oggchannels, rate, nominal) != 0) {
    ReleaseOggWriter();
    return 1;
  }
  // Average bitrate management off: variable bitrate around the nominal rate.
  int err = vorbis_encode_ctl(&l_ogg.vi, OV_ECTL_RATEMANAGE2_SET, nullptr);
  if (err != 0) {
    ovLogf(L"OpenWriteOgg vorbis_encode_ctl error=%d '%ls'", err, TempPath().c_str());
    ReleaseOggWriter();
    return 1;
  }
  // This call fixes the encoder setup, so the mode change above has to come before it.
  err = vorbis_encode_setup_init(&l_ogg.vi);
  if (err != 0) {
    ovLogf(L"OpenWriteOgg vorbis_encode_setup_init error=%d '%ls'", err, TempPath().c_str());
    ReleaseOggWriter();
    return 1;
  }
  vorbis_comment_init(&l_ogg.vc);
  l_ogg.comment = true;
  char value[128];
  snprintf(value, sizeof value, "%s-%s / libOgg-1.2.0 libVorbis-1.3.1", OV_ENCODERNAME, OV_ENCODERVERSION);
  vorbis_comment_add_tag(&l_ogg.vc, "ENCODER", value);

  vorbis_analysis_init(&l_ogg.vd, &l_ogg.vi);
  l_ogg.dsp = true;
  vorbis_block_init(&l_ogg.vd, &l_ogg.vb);
  l_ogg.block = true;
  ogg_stream_init(&l_ogg.os, rand());
  l_ogg.stream = true;

  ogg_packet header, headercomm, headercode;
  vorbis_analysis_headerout(&l_ogg.vd, &l_ogg.vc, &header, &headercomm, &headercode);
  ogg_stream_packetin(&l_ogg.os, &header);
  ogg_stream_packetin(&l_ogg.os, &headercomm);
  ogg_stream_packetin(&l_ogg.os, &headercode);
  l_ogg.oggeos = 0;
  // Flushing also puts out a page that is not full, so the three headers are written now and the
  // audio starts on a fresh page, as Vorbis in Ogg requires.
  while (ogg_stream_flush(&l_ogg.os, &l_ogg.og)) {
    if (!WritePage(l_ogg.og)) {
      ovLogf(L"OpenWriteOgg fwrite '%ls'", TempPath().c_str());
      ReleaseOggWriter();
      return 1;
    }
  }
  return 0;
}

int WriteOgg(const void* block, int bytes) {
  // A stereo frame takes 4 bytes. A smaller block would give 0 frames, which vorbis_analysis_wrote
  // takes as the end of the stream.
  if (bytes < 4 || !block) {
    ovLog(L"WriteOgg 0 bytes");
    return 1;
  }
  if (!l_ogg.stream) return 1;
  const int frames = bytes / 4;
  const int16_t* in = static_cast<const int16_t*>(block);
  float** buffer = vorbis_analysis_buffer(&l_ogg.vd, frames);
  if (l_ogg.oggchannels == 2) {
    for (int i = 0; i < frames; i++) {
      buffer[0][i] = in[2 * i] / 32768.0f;
      buffer[1][i] = in[2 * i + 1] / 32768.0f;
    }
  } else {
    // The input is stereo even for a mono file, so both sides are averaged: 1000 and 3000 give
    // 4000 / 65536, the same as 2000 / 32768.
    for (int i = 0; i < frames; i++) buffer[0][i] = (in[2 * i] + in[2 * i + 1]) / 65536.0f;
  }
  vorbis_analysis_wrote(&l_ogg.vd, frames);
  if (!Drain()) {
    ovLog(L"WriteOgg fwrite error");
    return 1;
  }
  return 0;
}

int CloseWriteOgg() {
  if (!l_ogg.stream) return 0;
  // Zero samples mark the end of the stream, which lets Drain fetch the last blocks and the final
  // page.
  vorbis_analysis_wrote(&l_ogg.vd, 0);
  int rc = 0;
  if (!Drain()) {
    ovLogf(L"CloseWriteOgg fwrite '%ls'", TempPath().c_str());
    rc = 1;
  }
  ReleaseOggWriter();
  return rc;
}
