/*
 * Finds a song's ID3v2 tag at its start and ID3v1 tag at its end, has libid3tag parse them and
 * passes their text on. ReadTagID3 does the reading for both public routes and hands its caller
 * the merged tag to own. DumpTagsID3 turns that tag into display lines by way of show_id3,
 * narrowing the text to Latin-1, while TagsID3 delivers each string as UTF-8 under its frame id.
 * Reading moves the source's position, and nothing here puts it back.
 */
#include "decoders/id3tags.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/errorlog.h"
#include "platform/text.h"

// A tag is read whole into memory; larger claims are not worth the allocation.
constexpr uint64_t OV_ID3MAXTAG = 64u << 20;
constexpr size_t OV_ID3COMMENTWIDTH = 66;
// Skipping as many characters as a label has leaves its padding, so no label in l_id3frames may
// exceed ten characters.
constexpr const char* kTenSpaces = "          ";

namespace {
struct Id3Pair {
  const char* id;
  const char* label;  // nullptr: printed without a label
};
// The strings duplicated by libid3tag come from malloc and belong to the caller, so free releases
// them, not delete.
struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};
using Latin1Ptr = std::unique_ptr<id3_latin1_t, FreeDeleter>;

enum class LineForm { Labelled, Notice, Plain };
}  // namespace

// The listing follows the order of this table, not that of the tag; a text frame whose id is
// missing here is not listed.
static const Id3Pair l_id3frames[16] = {
    {"TIT2", "Title"},    {"TIT3", nullptr},      {"TCOP", nullptr},     {"TPRO", nullptr},
    {"TCOM", "Composer"}, {"TPE1", "Artist"},     {"TPE2", "Orchestra"}, {"TPE3", "Conductor"},
    {"TEXT", "Lyricist"}, {"TALB", "Album"},      {"TRCK", "Track"},     {"TDRC", "Year"},
    {"TPUB", "Publisher"}, {"TCON", "Genre"},     {"TRSN", "Station"},   {"TENC", "Encoder"},
};

// The size of *buf on entry is the number of bytes wanted. A short read still returns true and
// shrinks *buf, so callers go by its size afterwards; false means the seek failed.
static bool ReadAt(SongSource& song, uint64_t at, std::vector<unsigned char>* buf) {
  if (song.Seek(static_cast<int64_t>(at), SEEK_SET) != 0) return false;
  buf->resize(song.Read(buf->data(), buf->size()));
  return true;
}

static uint32_t Id3Be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
// Seven bits count in each byte: 00 00 02 01 gives 2 * 128 + 1 = 257.
static uint32_t Id3Syncsafe(const unsigned char* p) {
  return static_cast<uint32_t>(p[0] & 0x7f) << 21 | static_cast<uint32_t>(p[1] & 0x7f) << 14 |
         static_cast<uint32_t>(p[2] & 0x7f) << 7 | (p[3] & 0x7f);
}

// libid3tag allocates a compressed frame's declared decompressed size before inflating it: a
// frame of a few bytes may claim gigabytes. zlib inflates at most about 1032 bytes from one, so a
// claim beyond that (or beyond the tag limit) is a lie, and the tag holding it is not parsed.
static bool Id3CompressedClaimsFit(const std::vector<unsigned char>& tag) {
  if (tag.size() < 10) return true;
  const int version = tag[3];
  const unsigned flags = tag[5];
  if (version != 3 && version != 4) return true;  // 2.2 frames carry no compression
  std::vector<unsigned char> body(tag.begin() + 10, tag.begin() + std::min<size_t>(tag.size(), 10 + Id3Syncsafe(&tag[6])));
  if (version == 3 && (flags & 0x80)) {  // the whole 2.3 tag is unsynchronised
    size_t out = 0;
    // Drops the zero stuffed after each FF, so FF 00 E0 becomes FF E0. The write index never
    // passes the read index, so body[i - 1] still holds its original byte.
    for (size_t i = 0; i < body.size(); i++)
      if (!(i > 0 && body[i] == 0 && body[i - 1] == 0xff)) body[out++] = body[i];
    body.resize(out);
  }
  size_t at = 0;
  // The 2.3 size leaves out its own four bytes, hence the 4 added; the 2.4 size is syncsafe and
  // includes them.
  if ((flags & 0x40) && body.size() >= 4)  // extended header
    at = version == 3 ? 4 + static_cast<size_t>(Id3Be32(body.data())) : Id3Syncsafe(body.data());
  // A zero where a frame id should start is padding and ends the walk.
  while (at + 10 <= body.size() && body[at] != 0) {
    const unsigned char* h = &body[at];
    const size_t framesize = version == 3 ? Id3Be32(h + 4) : Id3Syncsafe(h + 4);
    // The part of the frame that is really present; the loop condition keeps the subtraction from
    // going below zero.
    const size_t room = std::min(framesize, body.size() - at - 10);
    const unsigned char* data = h + 10;
    const unsigned format = h[9];
    uint64_t claim = 0;
    size_t extra = 0;
    if (version == 3 && (format & 0x80) && room >= 4) {
      claim = Id3Be32(data);
      extra = 4;
    } else if (version == 4 && (format & 0x08) && (format & 0x01)) {
      // In 2.4 a group byte and an encryption byte may stand before the four-byte decompressed
      // length; with both, the length is at data + 2 and the packed data at data + 6.
      extra = ((format & 0x40) ? 1 : 0) + ((format & 0x04) ? 1 : 0);
      if (room >= extra + 4) claim = Id3Syncsafe(data + extra);
      extra += 4;
    }
    const uint64_t packed = room > extra ? room - extra : 0;
    // Twenty packed bytes may claim up to 20 * 1032 + 1024 = 21664 bytes.
    if (claim > std::min<uint64_t>(packed * 1032 + 1024, OV_ID3MAXTAG)) return false;
    if (framesize > body.size()) break;
    at += 10 + framesize;
  }
  return true;
}

Id3TagPtr ReadTagID3(SongSource& song, bool* readok) {
  *readok = true;
  const uint64_t size = static_cast<uint64_t>(song.Size());
  Id3TagPtr v2, v1;
  if (size >= 10) {
    std::vector<unsigned char> head(10);
    if (!ReadAt(song, 0, &head)) return *readok = false, nullptr;
    // id3_tag_query: the size of the whole tag starting here, 0 when no tag starts here.
    signed long claim = id3_tag_query(head.data(), static_cast<id3_length_t>(head.size()));
    if (claim > 0) {
      // A claim beyond the file is cut to the file; the parse then refuses the incomplete tag.
      uint64_t len = std::min<uint64_t>(static_cast<uint64_t>(claim), size);
      // A v2 tag that is too large or fails the claim check is passed over, and the v1 tag is
      // still tried.
      if (len <= OV_ID3MAXTAG) {
        std::vector<unsigned char> body(len);
        if (!ReadAt(song, 0, &body)) return *readok = false, nullptr;
        if (Id3CompressedClaimsFit(body))
          v2.reset(id3_tag_parse(body.data(), static_cast<id3_length_t>(body.size())));
      }
    }
  }
  if (size >= 128) {
    std::vector<unsigned char> tail(128);
    if (!ReadAt(song, size - 128, &tail)) return *readok = false, nullptr;
    if (tail.size() == 128 && id3_tag_query(tail.data(), 128) == 128)
      v1.reset(id3_tag_parse(tail.data(), 128));
  }
  if (!v2) return v1;
  if (v1) {
    // Detaching moves the remaining frames down and lowers nframes, so index 0 is the next frame
    // each time. The v1 frames land behind those of v2, so a search for the first TIT2 finds the
    // v2 title when there is one.
    while (v1->nframes > 0) {
      id3_frame* f = v1->frames[0];
      id3_tag_attachframe(v2.get(), f);  // the frame's reference count keeps it alive
      id3_tag_detachframe(v1.get(), f);
    }
  }
  return v2;
}

// Formats one narrow (Latin-1) line of at most 511 bytes.
static std::string NarrowLine(LineForm form, const char* spaces, const char* label, const char* text) {
  char line[512];
  switch (form) {
    case LineForm::Labelled: snprintf(line, sizeof line, "%s%s: %s", spaces, label, text); break;
    case LineForm::Notice: snprintf(line, sizeof line, "%s\t%s %s\n", spaces, label, text); break;
    case LineForm::Plain: snprintf(line, sizeof line, "%s\t%s", spaces, text); break;
  }
  return line;
}

// Latin-1 to UTF-8 to wide; a line that converts to nothing is shown as "(undecoded)".
static void PrintId3Line(const InfoLineSink& out, LineForm form, const char* spaces, const char* label, const char* text) {
  std::string utf8;
  std::wstring wide;
  int rc = ovConvert("ISO-8859-1", "UTF-8", NarrowLine(form, spaces, label, text), utf8, 0);
  if (rc != 3) wide = ovWiden(utf8);
  if (wide.empty()) {
    char line[512];
    switch (form) {
      case LineForm::Labelled: snprintf(line, sizeof line, "%s%s: (undecoded)", spaces, label); break;
      case LineForm::Notice: snprintf(line, sizeof line, "%s\t%s (undecoded)\n", spaces, label); break;
      case LineForm::Plain: snprintf(line, sizeof line, "%s\t(undecoded)", spaces); break;
    }
    wide = ovWiden(line);
  }
  out(wide);
}

// Lines of at most 66 characters, broken at the last space that allows it, and at line feeds.
static std::vector<std::string> SplitComment(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    std::string seg = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    while (seg.size() > OV_ID3COMMENTWIDTH) {
      // The search includes index 66: a space there leaves a line of exactly 66 characters. The
      // space itself is dropped, so each pass shortens seg.
      size_t sp = seg.rfind(' ', OV_ID3COMMENTWIDTH);
      // Without a space to break at, the rest of the segment stays whole, however long.
      if (sp == std::string::npos) break;
      lines.push_back(seg.substr(0, sp));
      seg.erase(0, sp + 1);
    }
    lines.push_back(seg);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

static bool ShowComment(const id3_tag* tag, const InfoLineSink& out) {
  const id3_frame* comm = nullptr;
  // Looks for the first comment with an empty description; described ones are skipped. The loop is
  // left by break only with comm set, so it is not null below.
  for (unsigned i = 0;; i++) {
    const id3_frame* f = id3_tag_findframe(tag, "COMM", i);
    if (!f) return true;
    const id3_ucs4_t* desc = id3_field_getstring(id3_frame_field(f, 2));
    if (!desc || !*desc) {
      comm = f;
      break;
    }
  }
  const id3_ucs4_t* full = id3_field_getfullstring(id3_frame_field(comm, 3));
  if (!full) return true;
  Latin1Ptr text(id3_ucs4_latin1duplicate(full));
  if (!text) {
    ovLog(L"show_id3 not enough memory to display tag");
    return false;
  }
  const std::string all(reinterpret_cast<const char*>(text.get()));
  if (all.empty()) return true;
  bool first = true;
  for (const std::string& line : SplitComment(all)) {
    if (first)
      PrintId3Line(out, LineForm::Labelled, "   ", "Comment", line.c_str());
    else
      PrintId3Line(out, LineForm::Plain, kTenSpaces, nullptr, line.c_str());
    first = false;
  }
  return true;
}

void show_id3(const id3_tag* tag, const InfoLineSink& out) {
  if (!tag) return;
  for (const Id3Pair& pair : l_id3frames) {
    const id3_frame* frame = id3_tag_findframe(tag, pair.id, 0);
    if (!frame) continue;
    const union id3_field* field = id3_frame_field(frame, 1);
    // Field 0 of a text frame is the encoding and field 1 the string list; a frame built otherwise
    // is skipped.
    if (!field || id3_field_type(field) != ID3_FIELD_TYPE_STRINGLIST) continue;
    const unsigned count = id3_field_getnstrings(field);
    for (unsigned j = 0; j < count; j++) {
      const id3_ucs4_t* s = id3_field_getstrings(field, j);
      if (!s) continue;
      // Turns a numeric genre into its name, "17" into "Rock"; TagsID3 passes the stored string on
      // unchanged.
      if (!strcmp(pair.id, "TCON")) s = id3_genre_name(s);
      Latin1Ptr text(id3_ucs4_latin1duplicate(s));
      if (!text) {
        ovLog(L"show_id3 not enough memory to display tag");
        return;
      }
      const char* t = reinterpret_cast<const char*>(text.get());
      // Only a frame's first string gets the label; later ones are printed plain beneath it.
      // "Title" has five letters, so five spaces precede it.
      if (j == 0 && pair.label) {
        // Right-aligned in the label column: as many spaces as the label is short of 10.
        PrintId3Line(out, LineForm::Labelled, kTenSpaces + strlen(pair.label), pair.label, t);
      } else if (!strcmp(pair.id, "TCOP") || !strcmp(pair.id, "TPRO")) {
        PrintId3Line(out, LineForm::Notice, kTenSpaces, pair.id[1] == 'C' ? "Copyright (C)" : "Produced (P)", t);
      } else {
        PrintId3Line(out, LineForm::Plain, kTenSpaces, nullptr, t);
      }
    }
  }
  ShowComment(tag, out);
}

int DumpTagsID3(SongSource& song, const InfoLineSink& line) {
  bool readok = true;
  Id3TagPtr tag = ReadTagID3(song, &readok);
  if (!readok) {
    line(L"DumpTagsID3 id3_file_open failed");
    return -1;
  }
  if (tag) {
    line(L"id3 tag:");
    show_id3(tag.get(), line);
  } else {
    line(L"no id3 tag");
  }
  return 0;
}

// An unreadable song also gives false here, since readok is not passed on. True does not promise
// that field was called: the tag may hold no text frames.
bool TagsID3(SongSource& song, const TagFieldSink& field) {
  bool readok = true;
  Id3TagPtr tag = ReadTagID3(song, &readok);
  if (!tag) return false;
  for (unsigned i = 0; i < tag->nframes; i++) {
    const id3_frame* frame = tag->frames[i];
    const union id3_field* text = id3_frame_field(frame, 1);
    if (!text || id3_field_type(text) != ID3_FIELD_TYPE_STRINGLIST) continue;
    const unsigned count = id3_field_getnstrings(text);
    for (unsigned j = 0; j < count; j++) {
      const id3_ucs4_t* s = id3_field_getstrings(text, j);
      if (!s) continue;
      std::unique_ptr<id3_utf8_t, FreeDeleter> utf8(id3_ucs4_utf8duplicate(s));
      // The text is freed after this call and the id goes with the tag, so a receiver must copy
      // what it keeps. One id can arrive several times, v2 strings before v1.
      if (utf8) field(frame->id, reinterpret_cast<const char*>(utf8.get()));
    }
  }
  return true;
}
