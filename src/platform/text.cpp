/*
 * Converts between UTF-8 bytes, wide text and other character sets, and adds clock, time and
 * number helpers. ovWiden and ovNarrow are exact partners: a byte one of them escapes is restored
 * by the other, so their escape ranges must change together. The fixed-buffer forms build on that
 * pair and cut what does not fit. ovConvert uses UTF-8 as the middle form of two iconv passes.
 */
#include "platform/text.h"

#include <iconv.h>
#include <langinfo.h>
#include <sys/time.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <algorithm>
#include <vector>

#include "platform/report.h"

char g_charset[32];

std::wstring ovFormat(const wchar_t* fmt, ...) {
  std::vector<wchar_t> buf(512);
  for (;;) {
    // The argument list is started afresh on each pass, because vswprintf uses it up.
    va_list ap;
    va_start(ap, fmt);
    int n = vswprintf(buf.data(), buf.size(), fmt, ap);
    va_end(ap);
    // vswprintf reports -1 both for a short buffer and for an unconvertible %s; cap the growth.
    if (n >= 0) return std::wstring(buf.data(), n);
    // Sizes run 512, 2048, 8192 and so on up to 2097152; if that fails too, the caller gets the
    // bare format text instead of an endless loop.
    if (buf.size() >= (1u << 20)) return std::wstring(fmt);
    buf.resize(buf.size() * 4);
  }
}

// Decodes UTF-8 by hand so the result does not depend on the locale of the moment.
std::wstring ovWiden(const std::string& s, bool* invalid) {
  if (invalid) *invalid = false;
  std::wstring out;
  out.reserve(s.size());
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) { out.push_back(c); i++; continue; }
    int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // Bytes from 0xF5 up matched the three-byte case above, so they are cleared here. Stray
    // continuation bytes and 0xC0 or 0xC1 already have length 0.
    if (c >= 0xF5) len = 0;
    // The lead byte gives the top bits and each continuation byte adds six: C3 A9 starts as 3 and
    // becomes (3 << 6) | 0x29 = U+00E9.
    uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; k++) {
      unsigned char cc = s[i + k];
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, values past U+10FFFF and surrogates. Without the surrogate test the
    // valid-looking bytes ED B2 80 would decode to U+DC80 and come back from ovNarrow as the
    // single byte 80.
    if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (!ok) {
      if (invalid) *invalid = true;
      // Just one byte is consumed, so decoding picks up again at the next: C3 41 gives U+DCC3 and
      // then "A". A byte that gets here is at least 0x80, which keeps the result inside the escape
      // range.
      out.push_back(static_cast<wchar_t>(0xDC00 + c));
      i++;
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += len;
  }
  return out;
}

std::string ovNarrow(const std::wstring& w) {
  std::string out;
  out.reserve(w.size());
  for (wchar_t wc : w) {
    uint32_t c = static_cast<uint32_t>(wc);
    // Must come before the surrogate test below, which covers the escape range as well and would
    // turn these into U+FFFD.
    if (ovIsEscapedByte(c)) {
      out.push_back(static_cast<char>(c - 0xDC00));
      continue;
    }
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

size_t ovMbsToWcs(wchar_t* dst, size_t dstcount, const char* narrow) {
  if (!dst || dstcount == 0) return 0;
  dst[0] = 0;
  if (!narrow) return 0;
  bool invalid = false;
  std::wstring w = ovWiden(narrow, &invalid);
  if (invalid) return 0;  // as the C library conversion: nothing on an error
  size_t n = std::min(w.size(), dstcount - 1);
  wmemcpy(dst, w.data(), n);
  dst[n] = 0;
  return n;
}

// Text too long for dst is cut by ovCopyText; the count returned is of bytes stored, without the
// NUL.
size_t ovWcsToMbs(char* dst, size_t dstcount, const wchar_t* wide) {
  if (!dst || dstcount == 0) return 0;
  dst[0] = 0;
  if (!wide) return 0;
  std::string s = ovNarrow(wide);
  ovCopyText(dst, dstcount, s.c_str());
  return strlen(dst);
}

void ovCopyText(char* dst, size_t dstsize, const char* src) {
  if (!dst || dstsize == 0) return;
  if (!src) { dst[0] = 0; return; }
  // Looks at no more than dstsize bytes, so src need not be measured to its end; a result of
  // dstsize means the text and its NUL do not fit.
  size_t n = strnlen(src, dstsize);
  if (n >= dstsize) {
    n = dstsize - 1;
    // Step back over continuation bytes so no character is cut in half.
    size_t k = n;
    while (k > 0 && (static_cast<unsigned char>(src[k]) & 0xC0) == 0x80) k--;
    // With dstsize 4, "ab" plus C3 A9 starts at n = 3, steps back to the C3 at 2 and keeps just
    // "ab". If no lead byte is found, the plain cut stands.
    if (k < n && (static_cast<unsigned char>(src[k]) & 0xC0) == 0xC0) n = k;
  }
  memcpy(dst, src, n);
  dst[n] = 0;
}

const wchar_t* memgets(wchar_t* dst, int max, const wchar_t* src) {
  if (max <= 0) {
    ovLogf(L"memgets invalid size parameter=%d", max);
    return nullptr;
  }
  dst[0] = 0;
  if (!src || !*src) return nullptr;
  const wchar_t* p = src;
  int n = 0;
  bool toolong = false;
  while (*p && *p != 13 && *p != 10) {
    // An overlong line is stored up to max - 1 characters and the rest is read past, so it does
    // not turn up as the next line.
    if (n < max - 1) dst[n++] = *p;
    else toolong = true;
    p++;
  }
  dst[n] = 0;
  if (toolong) ovLogf(L"memgets line too long max=%d", max);
  if (!*p) return p > src ? p - 1 : p;  // last line: at its last character
  while (*p == 13 || *p == 10) p++;
  return p;
}

namespace {
// Owns one iconv descriptor and closes it on destruction, so pass it by reference: a copy would
// close it twice. Check ok() before using cd.
struct Iconv {
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  Iconv(const char* to, const char* from) { cd = iconv_open(to, from); }
  ~Iconv() { if (ok()) iconv_close(cd); }
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

bool IsUtf8Mac(const char* name) { return strcasecmp(name, "UTF-8-MAC") == 0; }
bool IsUtf8(const char* name) { return strcasecmp(name, "UTF-8") == 0 || IsUtf8Mac(name); }

// Runs one iconv pass; undecodable input bytes become `bad`. Returns the count of replacements.
int RunIconv(Iconv& cv, const std::string& in, std::string& out, char bad, bool utf8in = false) {
  out.clear();
  int replaced = 0;
  std::vector<char> buf(in.size() * 4 + 16);
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  while (il > 0) {
    char* op = buf.data();
    size_t ol = buf.size();
    size_t r = iconv(cv.cd, &ip, &il, &op, &ol);
    out.append(buf.data(), op - buf.data());
    if (r == static_cast<size_t>(-1)) {
      // iconv has already moved ip and il past what it converted, so the next pass goes on from
      // there with an empty buffer.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: replace one byte and go on.
      // A character that cannot be represented is replaced whole, not byte by byte.
      size_t skip = 1;
      // A euro sign (E2 82 AC) with no equivalent in the target thus becomes one replacement, not
      // three.
      if (utf8in)
        while (skip < il && (static_cast<unsigned char>(ip[skip]) & 0xC0) == 0x80) skip++;
      out.push_back(bad);
      replaced++;
      ip += skip;
      il -= skip;
      // Puts the converter back in its initial shift state after the skipped input.
      iconv(cv.cd, nullptr, nullptr, nullptr, nullptr);
    } else {
      // A positive result counts inexact conversions; it adds one however many there were, as the
      // callers test only for nonzero.
      replaced += static_cast<int>(r > 0);
    }
  }
  return replaced;
}
}  // namespace

int ovConvert(const char* from, const char* to, const std::string& text, std::string& out,
              char replacement) {
  // Decomposed names only matter on file systems that store them so; here it is UTF-8.
  const char* f = IsUtf8Mac(from) ? "UTF-8" : from;
  const char* t = IsUtf8Mac(to) ? "UTF-8" : to;
  Iconv first("UTF-8", f);
  if (!first.ok()) {
    out = text;
    if (replacement)
      for (char& c : out)
        if (static_cast<unsigned char>(c) >= 128) c = '?';
    return 3;
  }
  std::string mid;
  // Input that cannot be decoded shows as "#", while characters the target lacks show as "?" in
  // the second pass.
  int r1 = RunIconv(first, text, mid, '#');
  if (IsUtf8(t)) {
    out = mid;
    return r1 ? 1 : 0;
  }
  Iconv second(t, "UTF-8");
  if (!second.ok()) {
    Iconv direct(t, f);
    if (!direct.ok()) {
      out = mid;
      return r1 ? 1 : 0;
    }
    int r = RunIconv(direct, text, out, '?');
    return r ? 2 : 0;
  }
  int r2 = RunIconv(second, mid, out, '?', true);
  // Losses in decoding take precedence over losses in encoding when both occurred.
  return r1 ? 1 : r2 ? 2 : 0;
}

std::string ovgetcharset() {
  const char* cs = nl_langinfo(CODESET);
  std::string name;
  if (!cs || !*cs) {
    ovMessageBox(L"ovgetcharset system encoding not found, using fallback 'UTF-8'");
    name = "UTF-8";
  } else {
    name = cs;
  }
  if (name.find("ISO8859-1") != std::string::npos) name = "ISO8859-1";
  if (name.find("US-ASCII") != std::string::npos) name = "US-ASCII";
  static const char* keep[] = {"UTF-8", "EUC-JP", "EUC-KR", "EUC-TW", "KOI8-R", "KOI8-U",
                               "GBK", "GB2312", "GB18030", "VSCII"};
  for (const char* k : keep)
    if (name == k) return name;
  static const char* ascii[] = {"ASCII", "US-ASCII", "ANSI_X3.4-1968", "646", "ISO646", "ISO_646.IRV"};
  for (const char* a : ascii)
    if (name == a) return "US-ASCII";
  // Takes up to two digits after the marker, or nothing if it is absent: "CP1252" gives "52" and
  // so "WINDOWS-1252".
  auto digits_after = [&](const char* marker) -> std::string {
    size_t p = name.find(marker);
    if (p == std::string::npos) return {};
    p += strlen(marker);
    std::string d;
    while (p < name.size() && d.size() < 2 && isdigit(static_cast<unsigned char>(name[p]))) d += name[p++];
    return d;
  };
  if (std::string d = digits_after("8859-"); !d.empty()) return "ISO-8859-" + d;
  if (std::string d = digits_after("CP12"); !d.empty()) return "WINDOWS-12" + d;
  if (name == "TIS-620" || name == "TIS620.2533") return "ISO-8859-11";
  if (name == "Big5" || name == "BIG5") return "Big5";
  if (name == "Big5HKSCS" || name == "BIG5HKSCS") return "Big5HKSCS";
  return name;
}

uint32_t ovmsclock() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // Keeps the low 32 bits, so the value wraps after about 49.7 days; compare times by unsigned
  // subtraction, not by size.
  return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u + tv.tv_usec / 1000);
}

std::wstring ovFormatMs(uint64_t ms) {
  // Rounding comes before the split so that it carries: 59960 ms becomes 600 tenths and shows as
  // 00:01:00.0.
  uint64_t t = (ms + 50) / 100;
  return ovFormat(L"%02d:%02d:%02d.%d", static_cast<int>(t / 36000), static_cast<int>(t / 600 % 60),
                  static_cast<int>(t / 10 % 60), static_cast<int>(t % 10));
}

std::wstring ovFormatMsSec(uint64_t ms) {
  uint64_t s = (ms + 500) / 1000;
  return ovFormat(L"%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60));
}

std::wstring ovTimeText() {
  time_t now = time(nullptr);
  char buf[64];
  struct tm tmv;
  localtime_r(&now, &tmv);
  asctime_r(&tmv, buf);
  // asctime_r ends its 24 characters with a newline, which the precision drops.
  return ovFormat(L"%.24s", buf);
}

int ovParseUInt(const wchar_t* text, unsigned* value_out) {
  unsigned long long v = 0;
  int overflow = 0;
  if (text)
    for (const wchar_t* p = text; *p >= L'0' && *p <= L'9'; p++) {
      v = v * 10 + static_cast<unsigned>(*p - L'0');
      // Saturates instead of wrapping, and stays at UINT_MAX through further digits, so v cannot
      // outgrow 64 bits. 4294967296 stores 4294967295 and returns 1.
      if (v > UINT_MAX) { overflow = 1; v = UINT_MAX; }
    }
  // Null text or text without a leading digit stores 0 and reports no overflow, just as "0" does.
  if (value_out) *value_out = static_cast<unsigned>(v);
  return overflow;
}
