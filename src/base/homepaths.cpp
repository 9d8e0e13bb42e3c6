/*
 * Holds the fixed 260-byte path buffers and joins a folder and a name into such a buffer.
 */
#include "base/homepaths.h"

#include <cstdio>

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
  // snprintf returns the untruncated length: 259 fits with its terminator, 260 does not, and a cut
  // path is emptied.
  if (n < 0 || n >= 260) {
    out[0] = 0;
    return 1;
  }
  return 0;
}
