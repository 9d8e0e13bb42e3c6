// Wide/narrow text, character sets, clocks and small parsers shared by every subsystem.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int OV_MAXPATH = 260;  // path buffers hold at most 259 bytes and a NUL

extern char g_charset[32];

// printf-style formatting into a wide string; the format is the message as the log shows it.
std::wstring ovFormat(const wchar_t* fmt, ...);

// UTF-8 <-> wide. A byte that is no valid UTF-8 becomes U+DC00 plus the byte (U+DC80..U+DCFF,
// code points no decoder ever yields) and ovNarrow turns it back into that byte, so a file name
// in another character set survives the trip through wide text byte for byte.
std::wstring ovWiden(const std::string& narrow, bool* invalid = nullptr);
// (The terminal never gets such a byte raw: its output filter shows it as "?".)
std::string ovNarrow(const std::wstring& wide);
constexpr bool ovIsEscapedByte(uint32_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

// Buffer forms: dst is terminated; ovMbsToWcs leaves dst empty on a conversion error (invalid
// UTF-8), ovWcsToMbs gives escaped bytes back as they were.
// dstcount is the capacity in elements.
size_t ovMbsToWcs(wchar_t* dst, size_t dstcount, const char* narrow);
size_t ovWcsToMbs(char* dst, size_t dstcount, const wchar_t* wide);

// Bounded copy into a fixed buffer: never overflows, never cuts a UTF-8 sequence in half.
void ovCopyText(char* dst, size_t dstsize, const char* src);

// Reads one line of a wide text in memory. Returns the position after the line (and the CR/LF run
// behind it), or nullptr at the end of the text.
const wchar_t* memgets(wchar_t* dst, int max, const wchar_t* src);

// Converts text between character sets with iconv. Result 0 exact, 1 or 2 replacements made,
// 3 no converter (bytes >= 128 replaced by `replacement` when it is nonzero).
int ovConvert(const char* from, const char* to, const std::string& text, std::string& out,
              char replacement);

std::string ovgetcharset();
uint32_t ovmsclock();
// "%02d:%02d:%02d.%d" and "%02d:%02d:%02d"
std::wstring ovFormatMs(uint64_t ms);
std::wstring ovFormatMsSec(uint64_t ms);
std::wstring ovTimeText();
// Reads leading decimal digits; returns nonzero when the value overflowed.
int ovParseUInt(const wchar_t* text, unsigned* value_out);
