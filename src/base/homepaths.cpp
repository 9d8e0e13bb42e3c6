/*
 * Keeps the program's paths in fixed global buffers, empty until filled, with a bounded join to
 * build them and a step that narrows a folder's mode.
 */
#include "base/homepaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/errorlog.h"
#include "platform/text.h"

char g_homedir[260];
char g_readmepath[260];
char g_datadir[260];
char g_settingsdir[260];
char g_recordsdir[260];
char g_keybindingspath[260];
char g_playlistsdir[260];
char g_fileoutdir[260];
char g_droplistpath[260];
char g_cdlistpath[260];
char g_audioinlistpath[260];
char g_audioinsongpath[260];
char g_tmplistpath[260];
char g_dropsetspath[260];
char g_defaultsetspath[260];
char g_cdsetspath[260];
char g_audioinsetspath[260];
char g_recentlistpath[260];

int ovJoinPath(char* out, const char* dir, const char* name) {
  int n = snprintf(out, 260, "%s/%s", dir, name);
  // snprintf returns the length the whole path needs, so 259 characters fit with the terminator
  // and 260 do not; a cut path is emptied rather than left naming some other file.
  if (n < 0 || n >= 260) {
    out[0] = 0;
    return 1;
  }
  return 0;
}

void ovMakeHomeDirPrivate(const char* dir) {
  // The owner check and the mode change share this descriptor, so both act on the same folder even
  // if the path is renamed meanwhile.
  const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  // Someone else's folder (a shared HOME) is not ours to change.
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) != 0) {
    const unsigned was = st.st_mode & 07777;
    if (fchmod(fd, 0700) == 0)
      ovLogf(L"OnInit_ '%ls' had mode %03o, made 0700: only you may read it", ovWiden(dir).c_str(), was);
    else
      ovLogf(L"OnInit_ '%ls' has mode %03o, fchmod 0700 failed errno=%d", ovWiden(dir).c_str(), was, errno);
  }
  close(fd);
}
