/*
 * Reads a FLAC song's metadata blocks through libFLAC's chain interface, with the song source
 * behind its I/O callbacks, and serves two callers. InfoFlac lists the blocks as text lines and
 * fills in the song's facts on the way; TagsFlac passes on only the key and value pairs of the
 * comment blocks. Both load the chain from the first byte and then step an iterator over it. The
 * blocks belong to the chain, so nothing taken from them may be used after it is deleted.
 */
#include "decoders/flactags.h"

#include <FLAC/metadata.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/errorlog.h"
#include "platform/text.h"

namespace {

// Counted in wchar_t units, without a terminator; Listing::Put cuts longer lines to this.
constexpr size_t OV_FLACINFOLINE = 511;

// Indexed by libFLAC's block type number, 0 to 6, so the order must stay that of its enum.
const wchar_t* const l_blocktypes[] = {L"STREAMINFO",     L"PADDING",  L"APPLICATION", L"SEEKTABLE",
                                       L"VORBIS_COMMENT", L"CUESHEET", L"PICTURE"};

// libFLAC's metadata I/O onto the song source.
size_t ChainRead(void* ptr, size_t size, size_t count, FLAC__IOHandle h) {
  // Works like fread: the result counts whole items, not bytes. With size 4 and count 10, a read
  // of 38 bytes returns 9. The division keeps size * count from overflowing.
  if (size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
  return static_cast<SongSource*>(h)->Read(ptr, size * count) / size;
}
int ChainSeek(FLAC__IOHandle h, FLAC__int64 offset, int whence) { return static_cast<SongSource*>(h)->Seek(offset, whence); }
FLAC__int64 ChainTell(FLAC__IOHandle h) { return static_cast<SongSource*>(h)->Tell(); }
// The empty places are write, eof and close. Reading a chain needs only read, seek and tell, and
// the song stays open for its owner.
const FLAC__IOCallbacks l_chainio = {ChainRead, nullptr, ChainSeek, ChainTell, nullptr, nullptr};

struct FreeChain {
  void operator()(FLAC__Metadata_Chain* c) const { FLAC__metadata_chain_delete(c); }
};
using ChainPtr = std::unique_ptr<FLAC__Metadata_Chain, FreeChain>;
struct FreeIterator {
  void operator()(FLAC__Metadata_Iterator* it) const { FLAC__metadata_iterator_delete(it); }
};
using IteratorPtr = std::unique_ptr<FLAC__Metadata_Iterator, FreeIterator>;

// Reads the chain from the song's first byte; false when it cannot be read.
bool ReadChain(SongSource& song, FLAC__Metadata_Chain* chain) {
  // The song may stand anywhere when it comes in, so it is rewound first.
  return song.Seek(0, SEEK_SET) == 0 && FLAC__metadata_chain_read_with_callbacks(chain, &song, l_chainio);
}

// Where the listing goes, with what it needs of the song.
struct Listing {
  // Held by reference: a Listing must not outlive the sink it was made with.
  const InfoLineSink& sink;
  uint64_t filesize;
  SongFacts* facts;
  void Put(std::wstring text) const {
    if (text.size() > OV_FLACINFOLINE) text.resize(OV_FLACINFOLINE);
    sink(text);
  }
};

const wchar_t* YesNo(bool b) { return b ? L"true" : L"false"; }

// Text stored with its length, not always terminated.
std::wstring Stored(const FLAC__byte* text, size_t len) {
  if (!text) return std::wstring();
  return ovWiden(std::string(reinterpret_cast<const char*>(text), len));
}

// For fixed-size character fields, which may be filled to the last byte without a terminator:
// stops at the first zero or after max characters, whichever comes first.
std::wstring Ascii(const char* text, size_t max) {
  size_t n = 0;
  while (n < max && text[n]) n++;
  return ovWiden(std::string(text, n));
}

void ListLength(const Listing& out, const FLAC__StreamMetadata_StreamInfo& si) {
  uint64_t t = si.total_samples;
  bool guess = false;
  if (t == 0 && si.channels && si.bits_per_sample) {
    // The guess takes the file as two thirds of the PCM size, so bytes x 8 x 1.5 gives the PCM
    // bits. A 10,000,000-byte stereo 16-bit song gives 120,000,000 / 32 = 3,750,000 samples, about
    // 85 seconds at 44100 Hz.
    t = out.filesize * 12 / (si.channels * si.bits_per_sample);
    guess = true;
  }
  // Rounded down, while the decoder's own length is rounded to the nearest: 44099 samples at 44100
  // Hz give 999 ms here and 1000 there. A zero rate gives length 0 instead of a division by zero.
  const uint64_t ms = si.sample_rate ? t * 1000 / si.sample_rate : 0;
  out.facts->samplerate = static_cast<int>(si.sample_rate);
  out.facts->channels = static_cast<int>(si.channels);
  out.facts->lengthms = ms;
  std::wstring line = ms >= 1000 ? ovFormat(L"Duration : %ls", ovFormatMs(ms).c_str())
                                 : ovFormat(L"Duration : %d ms.", static_cast<int>(ms));
  if (guess) line += L" (guess from file size)";
  out.Put(line);
}

void ListStreamInfo(const Listing& out, const FLAC__StreamMetadata_StreamInfo& si) {
  out.Put(ovFormat(L"  minumum blocksize: %u samples", si.min_blocksize));
  out.Put(ovFormat(L"  maximum blocksize: %u samples", si.max_blocksize));
  out.Put(ovFormat(L"  minimum framesize: %u bytes", si.min_framesize));
  out.Put(ovFormat(L"  maximum framesize: %u bytes", si.max_framesize));
  out.Put(ovFormat(L"  sample_rate: %u Hz", si.sample_rate));
  out.Put(ovFormat(L"  channels: %u", si.channels));
  out.Put(ovFormat(L"  bits-per-sample: %u", si.bits_per_sample));
  out.Put(ovFormat(L"  total samples: %llu", static_cast<unsigned long long>(si.total_samples)));
  std::wstring md5 = L"  MD5 signature: ";
  for (FLAC__byte b : si.md5sum) md5 += ovFormat(L"%02x", b);
  out.Put(md5);
}

void ListApplication(const Listing& out, const FLAC__StreamMetadata* b) {
  out.Put(L"  application ID: ");
  std::wstring id;
  for (FLAC__byte c : b->data.application.id) id += ovFormat(L"%02x ", c);
  out.Put(id);
  out.Put(L"  data contents:");
  // The block length includes the 4 bytes of the ID, so a block of length 20 holds 16 bytes of
  // data. With the ID alone no length line is written.
  if (b->length > 4 && b->data.application.data)
    out.Put(ovFormat(L"  application data length : %u", b->length - 4));
}

void ListSeekTable(const Listing& out, const FLAC__StreamMetadata_SeekTable& st) {
  out.Put(ovFormat(L"  seek points: %u", st.num_points));
  for (unsigned i = 0; i < st.num_points; i++) {
    const FLAC__StreamMetadata_SeekPoint& p = st.points[i];
    // A placeholder only reserves room in the table; its offset and frame size mean nothing and
    // are not shown.
    if (p.sample_number == FLAC__STREAM_METADATA_SEEKPOINT_PLACEHOLDER)
      out.Put(ovFormat(L"    point %u: PLACEHOLDER", i));
    else
      out.Put(ovFormat(L"    point %u: sample_number=%llu, stream_offset=%llu, frame_samples=%u", i,
                        static_cast<unsigned long long>(p.sample_number),
                        static_cast<unsigned long long>(p.stream_offset), p.frame_samples));
  }
}

void ListComments(const Listing& out, const FLAC__StreamMetadata_VorbisComment& vc) {
  // Vendor string and comments carry their own lengths, so Stored takes exactly that many bytes,
  // and a null entry becomes empty text.
  out.Put(L"  vendor string: " + Stored(vc.vendor_string.entry, vc.vendor_string.length));
  out.Put(ovFormat(L"  comments: %u", vc.num_comments));
  for (unsigned i = 0; i < vc.num_comments; i++)
    out.Put(ovFormat(L"    comment[%u]: ", i) + Stored(vc.comments[i].entry, vc.comments[i].length));
}

void ListCueSheet(const Listing& out, const FLAC__StreamMetadata_CueSheet& cs) {
  out.Put(ovFormat(L"  media catalog number: %ls", Ascii(cs.media_catalog_number, sizeof cs.media_catalog_number).c_str()));
  out.Put(ovFormat(L"  lead-in: %llu", static_cast<unsigned long long>(cs.lead_in)));
  out.Put(ovFormat(L"  is CD: %ls", YesNo(cs.is_cd)));
  out.Put(ovFormat(L"  number of tracks: %u", cs.num_tracks));
  for (unsigned i = 0; i < cs.num_tracks; i++) {
    const FLAC__StreamMetadata_CueSheet_Track& t = cs.tracks[i];
    const bool last = i + 1 == cs.num_tracks;
    // The lead-out closes a cue sheet and has no index points. A last track that does have some is
    // marked INVALID but still listed in full; an earlier track without any is listed as an
    // ordinary one.
    const bool leadout = last && t.num_indices == 0;
    out.Put(ovFormat(L"    track[%u]", i));
    out.Put(ovFormat(L"      offset: %llu", static_cast<unsigned long long>(t.offset)));
    if (last)
      out.Put(ovFormat(L"      number: %u (%ls)", t.number, leadout ? L"LEAD-OUT" : L"INVALID"));
    else
      out.Put(ovFormat(L"      number: %u", t.number));
    if (leadout) continue;
    out.Put(ovFormat(L"      ISRC: %ls", Ascii(t.isrc, sizeof t.isrc).c_str()));
    out.Put(ovFormat(L"      type: %ls", t.type == 0 ? L"AUDIO" : L"DATA"));
    out.Put(ovFormat(L"      pre-emphasis: %ls", YesNo(t.pre_emphasis)));
    out.Put(ovFormat(L"      number of index points: %u", t.num_indices));
    for (unsigned j = 0; j < t.num_indices; j++) {
      out.Put(ovFormat(L"        index[%u]", j));
      out.Put(ovFormat(L"          offset: %llu", static_cast<unsigned long long>(t.indices[j].offset)));
      out.Put(ovFormat(L"          number: %u", t.indices[j].number));
    }
  }
}

void ListBlock(const Listing& out, const FLAC__StreamMetadata* b, unsigned n) {
  // The length line goes above the block listing, and the song's facts are filled only here: when
  // the first block is not STREAMINFO they stay as the caller passed them.
  if (n == 0 && b->type == FLAC__METADATA_TYPE_STREAMINFO) {
    ListLength(out, b->data.stream_info);
    out.Put(L"flac comments:");
  }
  const unsigned type = static_cast<unsigned>(b->type);
  out.Put(ovFormat(L"METADATA block #%u", n));
  // Type numbers from 7 up have no name in the table; the test keeps the index inside it.
  out.Put(ovFormat(L"  type: %u (%ls)", type, type < 7 ? l_blocktypes[type] : L"UNKNOWN"));
  out.Put(ovFormat(L"  is last: %ls", YesNo(b->is_last)));
  out.Put(ovFormat(L"  length: %u", b->length));
  switch (b->type) {
    case FLAC__METADATA_TYPE_STREAMINFO: ListStreamInfo(out, b->data.stream_info); break;
    case FLAC__METADATA_TYPE_PADDING: break;
    case FLAC__METADATA_TYPE_APPLICATION: ListApplication(out, b); break;
    case FLAC__METADATA_TYPE_SEEKTABLE: ListSeekTable(out, b->data.seek_table); break;
    case FLAC__METADATA_TYPE_VORBIS_COMMENT: ListComments(out, b->data.vorbis_comment); break;
    case FLAC__METADATA_TYPE_CUESHEET: ListCueSheet(out, b->data.cue_sheet); break;
    // Pictures end up here along with unknown types: only their size is shown, never their data.
    default: out.Put(ovFormat(L"  data contents length = %u:", b->length)); break;
  }
}

// Walks the chain's blocks; false when one could not be fetched.
bool ListChain(const Listing& out, FLAC__Metadata_Chain* chain, const std::wstring& wpath) {
  IteratorPtr it(FLAC__metadata_iterator_new());
  if (!it) {
    ovLog(L"Flac do_major_operation__list out of memory allocating iterator");
    return false;
  }
  FLAC__metadata_iterator_init(it.get(), chain);
  unsigned n = 0;
  // A fresh iterator already stands on the first block, so the block is handled before the first
  // step. Lines sent before a failure stay sent.
  do {
    const FLAC__StreamMetadata* b = FLAC__metadata_iterator_get_block(it.get());
    if (!b) {
      ovLogf(L"Flac do_major_operation__list couldn't get block from chain for '%ls'", wpath.c_str());
      return false;
    }
    ListBlock(out, b, n++);
  } while (FLAC__metadata_iterator_next(it.get()));
  return true;
}

}  // namespace

// Returns 0 when every block was listed and 1 on failure, which is logged twice: once for its
// cause, once for the song.
int InfoFlac(SongSource& song, const InfoLineSink& line, SongFacts* facts) {
  const std::wstring wpath = ovWiden(song.path());
  const Listing out{line, static_cast<uint64_t>(song.Size()), facts};
  bool ok = false;
  ChainPtr chain(FLAC__metadata_chain_new());
  if (!chain)
    ovLog(L"Flac do_major_operation_on_file out of memory allocating chain");
  else if (!ReadChain(song, chain.get()))
    ovLogf(L"Flac error reading metadata '%ls'", wpath.c_str());
  else
    ok = ListChain(out, chain.get(), wpath);
  if (!ok) {
    // The heading normally comes from the first block; a song that could not be read still gets
    // it.
    out.Put(L"flac comments:");
    ovLogf(L"DumpTagsFlac do_major_operation_on_file failed on '%ls'", wpath.c_str());
    return 1;
  }
  return 0;
}

// True once at least one field was passed on; false covers both an unreadable song and one without
// usable comments. A key that occurs several times is reported each time, in stored order.
bool TagsFlac(SongSource& song, const TagFieldSink& field) {
  ChainPtr chain(FLAC__metadata_chain_new());
  if (!chain || !ReadChain(song, chain.get())) return false;
  IteratorPtr it(FLAC__metadata_iterator_new());
  if (!it) return false;
  FLAC__metadata_iterator_init(it.get(), chain.get());
  bool any = false;
  do {
    const FLAC__StreamMetadata* b = FLAC__metadata_iterator_get_block(it.get());
    // In a do-while, continue jumps to the condition, so the iterator still moves on to the next
    // block.
    if (!b || b->type != FLAC__METADATA_TYPE_VORBIS_COMMENT) continue;
    const FLAC__StreamMetadata_VorbisComment& vc = b->data.vorbis_comment;
    for (unsigned i = 0; i < vc.num_comments; i++) {
      if (!vc.comments[i].entry) continue;
      // "KEY=value"
      const std::string_view entry(reinterpret_cast<const char*>(vc.comments[i].entry), vc.comments[i].length);
      // Splits at the first '=' only: "TITLE=a=b" gives TITLE and "a=b". An entry without '=' is
      // skipped, while "TITLE=" is passed on with an empty value.
      const size_t eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      // Both parts are views into the chain's memory, which is freed when this function returns.
      field(entry.substr(0, eq), entry.substr(eq + 1));
      any = true;
    }
  } while (FLAC__metadata_iterator_next(it.get()));
  return any;
}
