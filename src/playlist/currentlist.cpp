/*
 * Tells whether the current playlist is one of three fixed lists by comparing paths; an empty path
 * matches none.
 */
#include "playlist/currentlist.h"

#include "app/homepaths.h"
#include "platform/paths.h"

char g_playlistpath[260];
int g_songsnum;

bool IsCdPlaylist() { return g_playlistpath[0] && ovSamePath(g_playlistpath, g_cdlistpath); }
bool IsAudioInPlaylist() { return g_playlistpath[0] && ovSamePath(g_playlistpath, g_audioinlistpath); }
bool IsDropPlaylist() { return g_playlistpath[0] && ovSamePath(g_playlistpath, g_droplistpath); }
