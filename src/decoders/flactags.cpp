/*
 * Writes the metadata of a FLAC file as text lines into a song information record. DumpTagsFlac
 * loads all blocks into a libFLAC chain through callbacks on the file that is already open,
 * ListChain walks them in order, and ListBlock prints the common header and hands the contents to
 * the function for that type. Output goes through Put, which limits the line length. The
 * g_flacstdio switch selects real file or song memory for the reads, so it must be set before the
 * first one and is put back to 1 at the end.
 */
#include "decoders/flactags.h"

#include <FLAC/metadata.h>

#include <cinttypes>
#include <string>

#include "base/errorlog.h"
#include "engine/memfile.h"
#include "platform/text.h"

constexpr size_t OV_FLACINFOLINE = 511;

// Indexed by libFLAC's block type number, so the order must stay as it is. ListBlock checks the
// number against 7 before using it.
static const wchar_t* const l_blocktypes[] = {L"STREAMINFO",     L"PADDING",  L"APPLICATION", L"SEEKTABLE",
                                              L"VORBIS_COMMENT", L"CUESHEET", L"PICTURE"};

// The chain reads the song file already open for the information, through the wrappers that
// follow g_flacstdio (real file or song memory).
static size_t ChainRead(void* ptr, size_t size, size_t count, FLAC__IOHandle h) {
  return ovflacfread(ptr, size, count, static_cast<FILE*>(h));
}
static int ChainSeek(FLAC__IOHandle h, FLAC__int64 offset, int whence) {
  return ovflacfseeko(static_cast<FILE*>(h), offset, whence);
}
static FLAC__int64 ChainTell(FLAC__IOHandle h) { return ovflacftello(static_cast<FILE*>(h)); }

// Cuts longer text to OV_FLACINFOLINE characters without a mark, so a long comment loses its end.
static void Put(const SongInfoRec* rec, std::wstring text) {
  if (text.size() > OV_FLACINFOLINE) text.resize(OV_FLACINFOLINE);
  rec->Line(text);
}

static const wchar_t* YesNo(bool b) { return b ? L"true" : L"false"; }

// Text stored with its length, not always terminated.
static std::wstring Stored(const FLAC__byte* text, size_t len) {
  // A null entry becomes an empty string, as std::string must not be built from a null pointer.
  if (!text) return std::wstring();
  return ovWiden(std::string(reinterpret_cast<const char*>(text), len));
}

// For fixed-size character fields: stops at the first zero, or at max when the field is full and
// has no terminator.
static std::wstring Ascii(const char* text, size_t max) {
  size_t n = 0;
  while (n < max && text[n]) n++;
  return ovWiden(std::string(text, n));
}

// Prints the playing time. Without a recorded sample count it is estimated from the file size,
// taking the file to be 1.5 times smaller than the PCM, and the line says so.
static void ListLength(const SongInfoRec* rec, const FLAC__StreamMetadata_StreamInfo& si) {
  uint64_t t = si.total_samples;
  bool guess = false;
  if (t == 0 && si.channels && si.bits_per_sample) {
    // 12 is 8 bits times 1.5: a 10,000,000-byte file in 16-bit stereo gives 3,750,000 samples, or
    // 85034 ms at 44100 Hz.
    t = rec->FileSize() * 12 / (si.channels * si.bits_per_sample);
    guess = true;
  }
  // Rounded down; a sample rate of 0 gives 0 ms instead of a division by zero.
  const uint64_t ms = si.sample_rate ? t * 1000 / si.sample_rate : 0;
  // Below one second the bare number of milliseconds is shown, so 400 ms prints as "400 ms.".
  std::wstring line = ms >= 1000 ? ovFormat(L"Duration : %ls", ovFormatMs(ms).c_str())
                                 : ovFormat(L"Duration : %d ms.", static_cast<int>(ms));
  if (guess) line += L" (guess from file size)";
  Put(rec, line);
}

static void ListStreamInfo(const SongInfoRec* rec, const FLAC__StreamMetadata_StreamInfo& si) {
  Put(rec, ovFormat(L"  minumum blocksize: %u samples", si.min_blocksize));
  Put(rec, ovFormat(L"  maximum blocksize: %u samples", si.max_blocksize));
  Put(rec, ovFormat(L"  minimum framesize: %u bytes", si.min_framesize));
  Put(rec, ovFormat(L"  maximum framesize: %u bytes", si.max_framesize));
  Put(rec, ovFormat(L"  sample_rate: %u Hz", si.sample_rate));
  Put(rec, ovFormat(L"  channels: %u", si.channels));
  Put(rec, ovFormat(L"  bits-per-sample: %u", si.bits_per_sample));
  Put(rec, ovFormat(L"  total samples: %llu", static_cast<unsigned long long>(si.total_samples)));
  std::wstring md5 = L"  MD5 signature: ";
  // Two hex digits per byte, so the 16 bytes print as 32 digits without gaps.
  for (FLAC__byte b : si.md5sum) md5 += ovFormat(L"%02x", b);
  Put(rec, md5);
}

static void ListApplication(const SongInfoRec* rec, const FLAC__StreamMetadata* b) {
  Put(rec, L"  application ID: ");
  std::wstring id;
  for (FLAC__byte c : b->data.application.id) id += ovFormat(L"%02x ", c);
  Put(rec, id);
  Put(rec, L"  data contents:");
  // The block length includes the 4-byte ID printed above: a length of 20 means 16 bytes of data.
  // A block with just the ID gets no length line.
  if (b->length > 4 && b->data.application.data)
    Put(rec, ovFormat(L"  application data length : %u", b->length - 4));
}

static void ListSeekTable(const SongInfoRec* rec, const FLAC__StreamMetadata_SeekTable& st) {
  Put(rec, ovFormat(L"  seek points: %u", st.num_points));
  for (unsigned i = 0; i < st.num_points; i++) {
    const FLAC__StreamMetadata_SeekPoint& p = st.points[i];
    // Placeholders are reserved, unused entries whose other fields carry no meaning, so just their
    // index is shown.
    if (p.sample_number == FLAC__STREAM_METADATA_SEEKPOINT_PLACEHOLDER)
      Put(rec, ovFormat(L"    point %u: PLACEHOLDER", i));
    else
      Put(rec, ovFormat(L"    point %u: sample_number=%llu, stream_offset=%llu, frame_samples=%u", i,
                        static_cast<unsigned long long>(p.sample_number),
                        static_cast<unsigned long long>(p.stream_offset), p.frame_samples));
  }
}

static void ListComments(const SongInfoRec* rec, const FLAC__StreamMetadata_VorbisComment& vc) {
  Put(rec, L"  vendor string: " + Stored(vc.vendor_string.entry, vc.vendor_string.length));
  Put(rec, ovFormat(L"  comments: %u", vc.num_comments));
  // The strings carry a length and may lack a terminator, so they go through Stored and not
  // through a %ls of the raw pointer.
  for (unsigned i = 0; i < vc.num_comments; i++)
    Put(rec, ovFormat(L"    comment[%u]: ", i) + Stored(vc.comments[i].entry, vc.comments[i].length));
}

static void ListCueSheet(const SongInfoRec* rec, const FLAC__StreamMetadata_CueSheet& cs) {
  Put(rec, ovFormat(L"  media catalog number: %ls", Ascii(cs.media_catalog_number, sizeof cs.media_catalog_number).c_str()));
  Put(rec, ovFormat(L"  lead-in: %llu", static_cast<unsigned long long>(cs.lead_in)));
  Put(rec, ovFormat(L"  is CD: %ls", YesNo(cs.is_cd)));
  Put(rec, ovFormat(L"  number of tracks: %u", cs.num_tracks));
  for (unsigned i = 0; i < cs.num_tracks; i++) {
    const FLAC__StreamMetadata_CueSheet_Track& t = cs.tracks[i];
    const bool last = i + 1 == cs.num_tracks;
    // A cue sheet must end with a lead-out track, which has no index points. A last track that
    // does have some is marked INVALID, yet its details are still listed.
    const bool leadout = last && t.num_indices == 0;
    Put(rec, ovFormat(L"    track[%u]", i));
    Put(rec, ovFormat(L"      offset: %llu", static_cast<unsigned long long>(t.offset)));
    if (last)
      Put(rec, ovFormat(L"      number: %u (%ls)", t.number, leadout ? L"LEAD-OUT" : L"INVALID"));
    else
      Put(rec, ovFormat(L"      number: %u", t.number));
    // The lead-out marks the end of the disc and holds no audio, so it has no ISRC, type or index
    // lines.
    if (leadout) continue;
    Put(rec, ovFormat(L"      ISRC: %ls", Ascii(t.isrc, sizeof t.isrc).c_str()));
    Put(rec, ovFormat(L"      type: %ls", t.type == 0 ? L"AUDIO" : L"DATA"));
    Put(rec, ovFormat(L"      pre-emphasis: %ls", YesNo(t.pre_emphasis)));
    Put(rec, ovFormat(L"      number of index points: %u", t.num_indices));
    for (unsigned j = 0; j < t.num_indices; j++) {
      Put(rec, ovFormat(L"        index[%u]", j));
      Put(rec, ovFormat(L"          offset: %llu", static_cast<unsigned long long>(t.indices[j].offset)));
      Put(rec, ovFormat(L"          number: %u", t.indices[j].number));
    }
  }
}

// Prints the lines common to all blocks, then the contents by type. n is the block's place in the
// chain, counted from 0.
static void ListBlock(const SongInfoRec* rec, const FLAC__StreamMetadata* b, unsigned n) {
  // The format puts STREAMINFO first, so the duration and the heading come out once, ahead of all
  // block lines.
  if (n == 0 && b->type == FLAC__METADATA_TYPE_STREAMINFO) {
    ListLength(rec, b->data.stream_info);
    Put(rec, L"flac comments:");
  }
  const unsigned type = static_cast<unsigned>(b->type);
  Put(rec, ovFormat(L"METADATA block #%u", n));
  // Types from 7 up have no entry in the table and print as UNKNOWN.
  Put(rec, ovFormat(L"  type: %u (%ls)", type, type < 7 ? l_blocktypes[type] : L"UNKNOWN"));
  Put(rec, ovFormat(L"  is last: %ls", YesNo(b->is_last)));
  Put(rec, ovFormat(L"  length: %u", b->length));
  switch (b->type) {
    case FLAC__METADATA_TYPE_STREAMINFO: ListStreamInfo(rec, b->data.stream_info); break;
    case FLAC__METADATA_TYPE_PADDING: break;
    case FLAC__METADATA_TYPE_APPLICATION: ListApplication(rec, b); break;
    case FLAC__METADATA_TYPE_SEEKTABLE: ListSeekTable(rec, b->data.seek_table); break;
    case FLAC__METADATA_TYPE_VORBIS_COMMENT: ListComments(rec, b->data.vorbis_comment); break;
    case FLAC__METADATA_TYPE_CUESHEET: ListCueSheet(rec, b->data.cue_sheet); break;
    // Pictures and unknown types end up here: the length is given, the contents are not.
    default: Put(rec, ovFormat(L"  data contents length = %u:", b->length)); break;
  }
}

// Walks the chain's blocks; false when one could not be fetched.
static bool ListChain(const SongInfoRec* rec, FLAC__Metadata_Chain* chain, const std::wstring& wpath) {
  FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
  if (!it) {
    ovLog(L"Flac do_major_operation__list out of memory allocating iterator");
    return false;
  }
  FLAC__metadata_iterator_init(it, chain);
  bool ok = true;
  unsigned n = 0;
  // A fresh iterator already stands on the first block, so the block is listed before the first
  // step forward. The step returns false at the end of the chain.
  do {
    const FLAC__StreamMetadata* b = FLAC__metadata_iterator_get_block(it);
    if (!b) {
      ovLogf(L"Flac do_major_operation__list couldn't get block from chain for '%ls'", wpath.c_str());
      ok = false;
      break;
    }
    ListBlock(rec, b, n++);
  } while (FLAC__metadata_iterator_next(it));
  // Reached after the break too, so the iterator is released on both outcomes, before the caller
  // deletes the chain it points into.
  FLAC__metadata_iterator_delete(it);
  return ok;
}

// Returns 0 when all blocks were listed, 1 on failure. The file in rec stays open; its position is
// changed.
int DumpTagsFlac(SongInfoRec* rec) {
  const std::wstring wpath = ovWiden(rec->path);
  // Must come before the first wrapper call, the rewind below included, or the handle would be
  // treated as the wrong kind.
  g_flacstdio = rec->direct;
  bool ok = false;
  FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
  if (!chain) {
    ovLog(L"Flac do_major_operation_on_file out of memory allocating chain");
  } else {
    // The order is read, write, seek, tell, eof, close. Reading a chain needs just read, seek and
    // tell, so the others stay null.
    const FLAC__IOCallbacks io = {ChainRead, nullptr, ChainSeek, ChainTell, nullptr, nullptr};
    // The handle may stand anywhere after earlier reads, and libFLAC expects the start of the
    // file.
    ovflacfseeko(rec->file, 0, SEEK_SET);
    if (!FLAC__metadata_chain_read_with_callbacks(chain, rec->file, io))
      ovLogf(L"Flac error reading metadata '%ls'", wpath.c_str());
    else
      ok = ListChain(rec, chain, wpath);
    FLAC__metadata_chain_delete(chain);
  }
  g_flacstdio = 1;
  // The heading is written on failure too, so the record has the section even when no block could
  // be read.
  if (!ok) {
    Put(rec, L"flac comments:");
    ovLogf(L"DumpTagsFlac do_major_operation_on_file failed on '%ls'", wpath.c_str());
    return 1;
  }
  return 0;
}
