/*
 * Reads a line from the terminal byte by byte, with its own echo and editing, and completes file
 * names in it. PromptLine gathers the bytes of a longer character until it is whole, and on Tab
 * asks CompleteTypedPath, which finds the folder to search through ExpandTypedPath. The line is
 * kept as UTF-8 bytes but erased from the screen by columns, so each deletion needs both measures.
 */
#include "ui/lineprompt.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>

#include "platform/console.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "playlist/naturalorder.h"
#include "ui/statusline.h"
#include "ui/terminal.h"

namespace {
// Counted in UTF-8 bytes, not in characters.
constexpr size_t kMaxAnswer = 259;

// Columns of the last character of a UTF-8 text, and its length in bytes.
size_t LastCharBytes(const std::string& s) {
  // Steps back over continuation bytes to the lead byte: for "aé" (61 C3 A9) n goes from 1 to 2
  // and stops at C3.
  size_t n = 1;
  while (n < s.size() && (static_cast<unsigned char>(s[s.size() - n]) & 0xC0) == 0x80) n++;
  return std::min(n, s.size());
}
int CharColumns(const std::string& utf8) {
  const std::wstring w = ovWiden(utf8);
  // wcwidth gives -1 for a character it cannot print; that one counts as one column.
  const int c = w.empty() ? 1 : wcwidth(w[0]);
  return c < 1 ? 1 : c;
}
void EraseColumns(int n) {
  std::string s;
  // A backspace only moves the cursor, so each column is stepped back over, blanked and stepped
  // back over again.
  for (int i = 0; i < n; i++) s += "\b \b";
  ovPutRaw(s);
}
// Bytes of a UTF-8 character that starts with `lead`.
size_t Utf8Length(unsigned char lead) {
  // 0 marks a continuation byte, which cannot start a character.
  return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
}
}  // namespace

std::string ExpandTypedPath(const std::string& typed) {
  std::string path = typed;
  // Only "~" alone or before a slash is the home folder; "~name" is taken as a relative name.
  if (path == "~" || path.rfind("~/", 0) == 0) {
    const char* home = getenv("HOME");
    path = std::string(home ? home : "") + path.substr(1);
  }
  if (!path.empty() && path[0] != '/') path = ovAbsolutePath(path.c_str());
  return path;
}

std::string CompleteTypedPath(const std::string& typed, std::vector<std::string>* choices) {
  if (choices) choices->clear();
  const size_t slash = typed.rfind('/');
  // "mus/al" splits into the folder "mus/" and the start "al"; without a slash the working folder
  // is searched.
  const std::string dirtyped = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? typed : typed.substr(slash + 1);
  std::string dir = dirtyped.empty() ? "." : ExpandTypedPath(dirtyped);
  if (dirtyped == "~") dir = ExpandTypedPath("~");
  DIR* d = opendir(dir.c_str());
  if (!d) return {};
  std::vector<std::string> found;
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (name.compare(0, base.size(), base) != 0) continue;
    // Hidden entries are offered only once the user has typed the dot.
    if (name[0] == '.' && (base.empty() || base[0] != '.')) continue;
    struct stat st;
    // stat follows links, so a link to a folder gets its '/' too.
    const bool folder = stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    found.push_back(folder ? name + "/" : name);
  }
  closedir(d);
  if (found.empty()) return {};
  std::sort(found.begin(), found.end(), NaturalLess);
  std::string common = found[0];
  for (const std::string& f : found) {
    size_t i = 0;
    while (i < common.size() && i < f.size() && common[i] == f[i]) i++;
    common.resize(i);
  }
  // Never half a character.
  while (common.size() > base.size() && (static_cast<unsigned char>(common.back()) & 0xC0) == 0x80) common.pop_back();
  if (common.size() > base.size() && (static_cast<unsigned char>(common.back()) & 0xC0) == 0xC0) common.pop_back();
  // A single match leaves `choices` empty, so the caller prints a list only when there is
  // something to choose from.
  if (found.size() > 1 && choices) *choices = found;
  return common.size() > base.size() ? common.substr(base.size()) : std::string();
}

bool PromptLine(const std::wstring& question, std::string* answer) {
  answer->clear();
  // While hidden, StatusLineUpdate returns at once and draws nothing into the prompt. The loop
  // below is left only by break or `done`, so the line is always shown again at the end.
  StatusLineHide(true);
  const std::wstring ask = question + L" ";
  ovPutText(ask);
  std::string line, partial;  // partial: the first bytes of a character still being typed
  bool done = false, ok = false;
  while (!done) {
    const int c = ovReadKeyByte();
    // `ok` is still false here, so what was typed so far is dropped and the answer stays empty.
    if (c < 0) break;
    if (!partial.empty() || c >= 0x80) {
      if (partial.empty() && Utf8Length(static_cast<unsigned char>(c)) < 2) continue;  // not a lead byte
      if (!partial.empty() && (c & 0xC0) != 0x80) {
        partial.clear();  // cut short: read the byte afresh below
      } else {
        partial.push_back(static_cast<char>(c));
        if (partial.size() < Utf8Length(static_cast<unsigned char>(partial[0]))) continue;
        // A character goes in whole or not at all, so the byte limit cannot split one. A sequence
        // that does not widen to exactly one character is dropped, which keeps the echo and the
        // line alike.
        if (line.size() + partial.size() <= kMaxAnswer && ovWiden(partial).size() == 1) {
          line += partial;
          ovPutText(ovWiden(partial));
        }
        partial.clear();
        continue;
      }
    }
    switch (c) {
      case '\r':
      case '\n':
        ovPutText(L"\n");
        ok = !line.empty();
        done = true;
        break;
      case 0x7F:
      case 0x08:
        if (!line.empty()) {
          const size_t n = LastCharBytes(line);
          EraseColumns(CharColumns(line.substr(line.size() - n)));
          line.resize(line.size() - n);
        }
        break;
      case 0x15:  // Ctrl-U
        // Done character by character, since each may take a different number of columns.
        while (!line.empty()) {
          const size_t n = LastCharBytes(line);
          EraseColumns(CharColumns(line.substr(line.size() - n)));
          line.resize(line.size() - n);
        }
        break;
      case '\t': {
        std::vector<std::string> choices;
        const std::string more = CompleteTypedPath(line, &choices);
        // A completion that would pass the limit is left out whole rather than cut.
        if (!more.empty() && line.size() + more.size() <= kMaxAnswer) {
          line += more;
          ovPutText(ovWiden(more));
        }
        if (choices.size() > 1) {
          std::wstring list;
          for (const std::string& ch : choices) list += ovWiden(ch) + L"  ";
          // The list pushes the prompt up, so the question and the line are printed again below
          // it.
          ovPutText(L"\n" + list + L"\n" + ask + ovWiden(line));
        }
        break;
      }
      case 0x1B: {
        // A cursor or function key: its sequence is read and passed over.
        int next = ovReadKeyByte();
        if (next == '[' || next == 'O') {
          // A byte from 0x40 to 0x7E ends the sequence: ESC [ 1 ; 5 C is read up to the C. '['
          // lies in that range itself, so a new byte is read before the first test.
          do next = ovReadKeyByte();
          while (next >= 0 && !(next >= 0x40 && next <= 0x7E));
        }
        if (next < 0) done = true;
        break;
      }
      default:
        if (c >= 0x20 && line.size() < kMaxAnswer) {
          line.push_back(static_cast<char>(c));
          ovPutText(std::wstring(1, static_cast<wchar_t>(c)));
        }
        break;
    }
  }
  if (!done) ovPutText(L"\n");
  StatusLineHide(false);
  if (ok) *answer = line;
  return ok;
}
