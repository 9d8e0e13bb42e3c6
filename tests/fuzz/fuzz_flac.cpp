// FLAC through libFLAC, through the decoder entry. The first byte chooses song memory or the file
// (bit 0) and the extension; the rest is the song. A song that started must come out as long as
// libFLAC decodes it when going on past every damaged frame.
#include <FLAC/stream_decoder.h>

#include <algorithm>

#include "fuzzcommon.h"

namespace {
struct Reference {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  unsigned channels = 0, bits = 0;
  uint64_t frames = 0;
};

FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte out[], size_t* bytes, void* client) {
  auto* r = static_cast<Reference*>(client);
  const size_t n = std::min(*bytes, r->size - r->at);
  memcpy(out, r->data + r->at, n);
  r->at += n;
  *bytes = n;
  return n ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}
// The player's reader can seek and knows the length; libFLAC reads some damaged streams further
// with those, so the reference has them too.
FLAC__StreamDecoderSeekStatus Seek(const FLAC__StreamDecoder*, FLAC__uint64 to, void* client) {
  auto* r = static_cast<Reference*>(client);
  if (to > r->size) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  r->at = static_cast<size_t>(to);
  return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}
FLAC__StreamDecoderTellStatus Tell(const FLAC__StreamDecoder*, FLAC__uint64* at, void* client) {
  *at = static_cast<Reference*>(client)->at;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}
FLAC__StreamDecoderLengthStatus Length(const FLAC__StreamDecoder*, FLAC__uint64* length, void* client) {
  *length = static_cast<Reference*>(client)->size;
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}
FLAC__bool Eof(const FLAC__StreamDecoder*, void* client) {
  auto* r = static_cast<Reference*>(client);
  return r->at >= r->size;
}
FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* f, const FLAC__int32* const[],
                                     void* client) {
  auto* r = static_cast<Reference*>(client);
  if (f->header.channels == r->channels && f->header.bits_per_sample == r->bits) r->frames += f->header.blocksize;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}
void Metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* client) {
  auto* r = static_cast<Reference*>(client);
  if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  r->channels = m->data.stream_info.channels;
  r->bits = m->data.stream_info.bits_per_sample;
}
void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

// Frames of the stream's own format that libFLAC delivers from the bytes.
uint64_t ReferenceFrames(const uint8_t* data, size_t size) {
  Reference r{data, size};
  FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
  // The player's own set-up, so only what happens to the frames may differ.
  FLAC__stream_decoder_set_md5_checking(d, false);
  FLAC__stream_decoder_set_metadata_ignore_all(d);
  FLAC__stream_decoder_set_metadata_respond(d, FLAC__METADATA_TYPE_STREAMINFO);
  FLAC__stream_decoder_set_metadata_respond(d, FLAC__METADATA_TYPE_VORBIS_COMMENT);
  if (FLAC__stream_decoder_init_stream(d, Read, Seek, Tell, Length, Eof, Write, Metadata, Error, &r) ==
      FLAC__STREAM_DECODER_INIT_STATUS_OK)
    while (FLAC__stream_decoder_get_state(d) != FLAC__STREAM_DECODER_END_OF_STREAM &&
           FLAC__stream_decoder_process_single(d)) {
    }
  FLAC__stream_decoder_delete(d);
  return r.frames;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kExts[] = {"song.flac", "song.fla"};
  constexpr int kCount = sizeof kExts / sizeof kExts[0];
  fuzz::Reset();
  fuzz::PlaySong(kExts[(data[0] >> 1) % kCount], data + 1, size - 1, data[0] & 1);
  if (fuzz::g_sink.starts == 1) {
    const uint64_t frames = fuzz::g_sink.bytes / (2 * static_cast<uint64_t>(g_state.channels.load()));
    fuzz::Check(frames == ReferenceFrames(data + 1, size - 1), "song ended before libFLAC's last frame");
  }
  return 0;
}
