// Folders and files under the user's home folder, built at start-up.
#pragma once

extern char g_homedir[260];          // H = $HOME/Orvane
extern char g_readmepath[260];
extern char g_datadir[260];          // the installed documentation folder (the user's guide)
extern char g_settingsdir[260];      // S: H/ovsettings, or H/ovsettingsN for instance N > 1
extern char g_recordsdir[260];
extern char g_keybindingspath[260];  // always in instance 1's settings folder
extern char g_playlistsdir[260];
extern char g_fileoutdir[260];
extern char g_droplistpath[260];
extern char g_cdlistpath[260];
extern char g_audioinlistpath[260];
extern char g_audioinsongpath[260];
extern char g_tmplistpath[260];
extern char g_dropsetspath[260];
extern char g_defaultsetspath[260];
extern char g_cdsetspath[260];
extern char g_audioinsetspath[260];
extern char g_recentlistpath[260];

// Joins a folder and a name into a 260-byte buffer; 1 when the result would not fit.
int ovJoinPath(char* out, const char* dir, const char* name);

// Makes the home folder (when it is this user's) readable by the user alone: it holds the log and
// the playlists, which name the user's songs. A wider mode is logged once, when it is narrowed.
void ovMakeHomeDirPrivate(const char* dir);
