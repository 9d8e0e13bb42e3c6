#include "fileout/flacwriter.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/errorlog.h"
#include "engine/playerstate.h"
#include "fileout/fileoutput.h"
#include "platform/text.h"

namespace {

FLAC__StreamEncoder* l_flacencoder = nullptr;
FLAC__StreamMetadata* l_flacmeta = nullptr;  // must outlive the encoder
bool l_flacok = true;

// One block of the chain at most, widened: no allocation per block.
constexpr int OV_FLACFRAMES = 4704;
FLAC__int32 l_flacsamples[OV_FLACFRAMES * 2];

std::wstring TempPath() { return ovWiden(g_tempfilepath); }

// I/O onto our own file, so a short write (a full disk) fails the encoder and the close result
// is ours to check.
FLAC__StreamEncoderWriteStatus WriteCb(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                       uint32_t, uint32_t, void* client) {
  FILE* f = static_cast<FILE*>(client);
  if (fwrite(buffer, 1, bytes, f) == bytes) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  if (g_outfileerrno == 0) g_outfileerrno = errno;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

FLAC__StreamEncoderSeekStatus SeekCb(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client) {
  FILE* f = static_cast<FILE*>(client);
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
                                                               : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

FLAC__StreamEncoderTellStatus TellCb(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client) {
  off_t pos = ftello(static_cast<FILE*>(client));
  if (pos < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
  *offset = static_cast<FLAC__uint64>(pos);
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

void FreeMetadata() {
  if (l_flacmeta) FLAC__metadata_object_delete(l_flacmeta);
  l_flacmeta = nullptr;
}

// Builds the ENCODER comment block; nullptr when the library refused (the file is then written
// without it).
FLAC__StreamMetadata* EncoderComment() {
  FLAC__StreamMetadata* meta = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
  if (!meta) return nullptr;
  char value[64];
  snprintf(value, sizeof value, "%s-%s", OV_ENCODERNAME, OV_ENCODERVERSION);
  FLAC__StreamMetadata_VorbisComment_Entry entry;
  if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, "ENCODER", value)) {
    FLAC__metadata_object_delete(meta);
    return nullptr;
  }
  // Appended without copying: the block owns the entry from here on.
  if (!FLAC__metadata_object_vorbiscomment_append_comment(meta, entry, false)) {
    free(entry.entry);
    FLAC__metadata_object_delete(meta);
    return nullptr;
  }
  return meta;
}

}  // namespace

void ReleaseFlacWriter() {
  // An encoder released unfinished never completed its file.
  if (l_flacencoder) {
    FLAC__stream_encoder_delete(l_flacencoder);
    l_flacok = false;
  }
  l_flacencoder = nullptr;
  FreeMetadata();
}

bool FlacOutputComplete() { return l_flacok; }

int OpenWriteFlac() {
  if (l_flacencoder) {
    ovLog(L"OpenWriteFlac l_flacencoder already opened");
    return 1;
  }
  l_flacok = false;
  l_flacencoder = FLAC__stream_encoder_new();
  if (!l_flacencoder) {
    ovLog(L"OpenWriteFlac FLAC__stream_encoder_new failed");
    return 1;
  }
  const int rate = g_state.samplerate.load(std::memory_order_relaxed);
  if (!FLAC__stream_encoder_set_sample_rate(l_flacencoder, rate > 0 ? static_cast<uint32_t>(rate) : 0)) {
    ovLog(L"OpenWriteFlac FLAC__stream_encoder_set_sample_rate failed");
    ReleaseFlacWriter();
    return 1;
  }
  l_flacmeta = EncoderComment();
  if (!l_flacmeta) ovLog(L"OpenWriteFlac metadata out of memory or tag error\n");
  if (l_flacmeta && !FLAC__stream_encoder_set_metadata(l_flacencoder, &l_flacmeta, 1))
    ovLog(L"OpenWriteFlac metadata out of memory or tag error\n");

  if (!g_tempfilefp) {
    ovLogf(L"OpenWriteFlac no open file for '%ls'", TempPath().c_str());
    ReleaseFlacWriter();
    return 1;
  }
  FLAC__StreamEncoderInitStatus status =
      FLAC__stream_encoder_init_stream(l_flacencoder, WriteCb, SeekCb, TellCb, nullptr, g_tempfilefp);
  if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    ovLogf(L"OpenWriteFlac FLAC__stream_encoder_init_file failed, init_status=%d", static_cast<int>(status));
    // Released, so the next song can still be written.
    ReleaseFlacWriter();
    return 1;
  }
  l_flacok = true;
  return 0;
}

int WriteFlac(const void* block, int bytes) {
  if (!l_flacencoder || !block || bytes < 0) return 1;
  const int16_t* in = static_cast<const int16_t*>(block);
  int frames = bytes / 4;
  while (frames > 0) {
    const int n = frames < OV_FLACFRAMES ? frames : OV_FLACFRAMES;
    for (int i = 0; i < n * 2; i++) l_flacsamples[i] = in[i];
    if (!FLAC__stream_encoder_process_interleaved(l_flacencoder, l_flacsamples, static_cast<uint32_t>(n))) {
      ovLogf(L"WriteFlac FLAC__stream_encoder_process_interleaved failed state=%d",
             static_cast<int>(FLAC__stream_encoder_get_state(l_flacencoder)));
      l_flacok = false;
      return 1;
    }
    in += n * 2;
    frames -= n;
  }
  return 0;
}

int CloseWriteFlac() {
  if (!l_flacencoder) return 0;
  // finish writes the last frame and rewrites the stream header: on a full disk it fails here.
  if (!FLAC__stream_encoder_finish(l_flacencoder)) {
    ovLogf(L"CloseWriteFlac FLAC__stream_encoder_finish failed state=%d",
           static_cast<int>(FLAC__stream_encoder_get_state(l_flacencoder)));
    l_flacok = false;
  }
  FLAC__stream_encoder_delete(l_flacencoder);
  l_flacencoder = nullptr;
  FreeMetadata();
  // The last frames and the rewritten header are still in the stream's buffer.
  if (g_tempfilefp && fflush(g_tempfilefp) != 0) {
    if (g_outfileerrno == 0) g_outfileerrno = errno;
    ovLogf(L"CloseWriteFlac fclose errno=%d '%ls'", errno, TempPath().c_str());
    l_flacok = false;
  }
  return l_flacok ? 0 : 1;
}
