/*
 * Offers the player on the D-Bus session bus through the MPRIS interfaces, so desktop controls and
 * media keys can drive it. Incoming calls are handled inside MprisProcess on the main loop's own
 * thread, where the handlers run the same commands the keys run and the getters read g_state and
 * g_sets live. In the other direction MprisTick compares the present state with l_seen and
 * announces the differences. MprisStart has to succeed first; while l_bus is null, MprisProcess
 * and MprisTick do nothing and playback is unaffected. MprisStop may follow at any time, also
 * after the bus was lost.
 */
#include "app/mpris.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/errorlog.h"
#include "audio/streams.h"
#include "decoders/formats.h"
#include "decoders/songtags.h"
#include "effects/stages.h"
#include "player/outputchain.h"
#include "engine/playerstate.h"
#include "player/playthread.h"
#include "persist/settings.h"
#include "platform/text.h"
#include "persist/currentlist.h"
#include "ui/commands.h"
#include "ui/commandtable.h"
#include "ui/keydispatch.h"
#include "ui/terminal.h"
#include "ui/textviews.h"

namespace {

constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

sd_bus* l_bus = nullptr;
sd_bus_slot* l_rootslot = nullptr;
sd_bus_slot* l_playerslot = nullptr;

// What the desktop was last told, to announce only what changed.
struct Seen {
  // MprisTick compares each of these with the live value and replaces them together, so a change
  // is announced once.
  std::string status;
  std::string song;
  uint64_t lengthms = 0;
  int32_t volume = -1;
};
Seen l_seen;

// The current song's description, read once per song.
struct Track {
  // The key of the cache: GetMetadata calls Describe again only when the current path differs from
  // this one.
  std::string path;
  std::string title, artist, album;
};
Track l_track;

// The paused flag counts only while a run is playing, so playing is tested first. The three words
// are the values the interface defines for PlaybackStatus.
const char* Status() {
  if (!g_state.playing) return "Stopped";
  return g_state.paused ? "Paused" : "Playing";
}

// Empty when nothing plays and also while the format is still FORMAT_NONE, which MainStartPlay
// sets before an ordinary run. GetMetadata and MprisTick take an empty path as no song.
std::string CurrentSong() { return g_state.playing && g_state.format < FORMAT_NONE ? g_state.path : ""; }

// Raw AAC streams, WMA and live input never take a seek, nor a song the high-quality effect has
// already read whole.
bool CanSeek() { return g_state.playing && FormatCanSeek(g_state.format) && !HqEffectRunning(); }

// The negative value sd_bus_error_set returns goes back through the method handler, and sd-bus
// then sends the caller this error instead of a reply.
int CannotSeek(sd_bus_error* error) {
  return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED,
                          g_state.playing ? "This song cannot seek" : "Nothing is playing, so it cannot seek");
}

// Tags where the format has them, else the file name for the title (shown as valid UTF-8: the bus
// refuses anything else).
void Describe(const std::string& path) {
  // Cleared as a whole, so a song without an artist or album doesn't keep those of the song
  // before. The path is stored even when no tags can be read, which stops the file from being read
  // again on every request.
  l_track = Track{};
  l_track.path = path;
  SongTags tags;
  if (ReadSongTags(path.c_str(), GetFormatCode(path.c_str()), &tags)) {
    l_track.title = std::move(tags.title);
    l_track.artist = std::move(tags.artist);
    l_track.album = std::move(tags.album);
  }
  // Also reached when tags were read but hold no title. "/music/a.flac" gives "a.flac"; a path
  // without a slash is used whole.
  if (l_track.title.empty()) {
    const size_t slash = path.rfind('/');
    l_track.title = SongTagText(slash == std::string::npos ? path : path.substr(slash + 1));
  }
}

// Percent-encodes byte by byte, keeping slashes as separators: a space (0x20) becomes %20 and '#'
// (0x23) becomes %23.
std::string FileUrl(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string url = "file://";
  // The bytes must be unsigned: a negative char would be invalid for isalnum and would index
  // outside the hex digits.
  for (unsigned char c : path) {
    if (isalnum(c) || strchr("/-._~", c)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

// Built from the list index, so song 4 is "/org/orvane/track/4". A negative index becomes 0,
// because a minus sign isn't allowed in a D-Bus object path and the append would fail.
std::string TrackId() {
  const int song = g_currentsong >= 0 ? g_currentsong : 0;
  return "/org/orvane/track/" + std::to_string(song);
}

// Runs the command of that name as its key would, with its key's line.
void RunCommand(const wchar_t* name) {
  // Entries without a handler are passed over, and a name that isn't in the table does nothing.
  for (const KeyCommand& c : g_keycommands) {
    if (wcscmp(c.name, name) != 0 || !c.handler) continue;
    // Set before the handler runs, since the command's printed line names the last key. A command
    // with no key bound shows its own name instead.
    wcsncpy(g_lastkey, c.key[0] ? c.key : c.name, std::size(g_lastkey) - 1);
    // wcsncpy leaves no terminator when the text fills the space, so the last element is set by
    // hand.
    g_lastkey[std::size(g_lastkey) - 1] = 0;
    c.handler();
    return;
  }
}

int Reply(sd_bus_message* m) { return sd_bus_reply_method_return(m, nullptr); }

// The Pause command toggles, so it resumes a paused song here; a song already playing is left
// alone.
int OnPlay(sd_bus_message* m, void*, sd_bus_error*) {
  if (g_state.paused) RunCommand(L"Pause");
  else if (!g_state.playing) RunCommand(L"Play");
  return Reply(m);
}
// The paused test matters: the toggle would otherwise resume a song that a client asked to pause
// twice.
int OnPause(sd_bus_message* m, void*, sd_bus_error*) {
  if (g_state.playing && !g_state.paused) RunCommand(L"Pause");
  return Reply(m);
}
// A paused song still counts as playing, so the one toggle serves both directions, and Play is
// needed only from the stopped state.
int OnPlayPause(sd_bus_message* m, void*, sd_bus_error*) {
  if (g_state.playing) RunCommand(L"Pause");
  else RunCommand(L"Play");
  return Reply(m);
}
int OnStop(sd_bus_message* m, void*, sd_bus_error*) {
  if (g_state.playing) RunCommand(L"Stop");
  return Reply(m);
}
int OnNext(sd_bus_message* m, void*, sd_bus_error*) {
  RunCommand(L"Next");
  return Reply(m);
}
int OnPrevious(sd_bus_message* m, void*, sd_bus_error*) {
  RunCommand(L"Prev");
  return Reply(m);
}
int OnQuit(sd_bus_message* m, void*, sd_bus_error*) {
  RunCommand(L"Quit");
  return Reply(m);
}
int OnNothing(sd_bus_message* m, void*, sd_bus_error*) { return Reply(m); }

// Takes milliseconds, as the player counts them, and limits them to the song. The bus counts
// microseconds, hence the factor 1000 in the signal.
void SeekMs(int64_t ms) {
  const int64_t length = static_cast<int64_t>(g_state.lengthms.load());
  ms = std::clamp<int64_t>(ms, 0, length);
  // A target refused (the decoder still holds the last one) moved nothing: no Seeked for it.
  if (SeekTo(static_cast<uint64_t>(ms)) && l_bus) sd_bus_emit_signal(l_bus, kPath, kPlayer, "Seeked", "x", ms * 1000);
}

int OnSeek(sd_bus_message* m, void*, sd_bus_error* error) {
  int64_t offset = 0;
  int r = sd_bus_message_read(m, "x", &offset);
  if (r < 0) return r;
  if (!CanSeek()) return CannotSeek(error);
  // The offset is relative and in microseconds. At 4000 ms an offset of -10000000 gives 4000 -
  // 10000 = -6000, which SeekMs raises to 0.
  SeekMs(static_cast<int64_t>(g_state.posms.load()) + offset / 1000);
  return Reply(m);
}

// The position is absolute. A stale track or a negative position still gets a normal empty reply,
// while a song that can't seek gets an error.
int OnSetPosition(sd_bus_message* m, void*, sd_bus_error* error) {
  const char* track = nullptr;
  int64_t position = 0;
  int r = sd_bus_message_read(m, "ox", &track, &position);
  if (r < 0) return r;
  if (!CanSeek()) return CannotSeek(error);
  // A position for another track than the current one is ignored, as the interface says.
  if (track && TrackId() == track && position >= 0) SeekMs(position / 1000);
  return Reply(m);
}

int GetStatus(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
              sd_bus_error*) {
  return sd_bus_message_append(reply, "s", Status());
}

// One getter serves all the boolean properties and tells them apart by name, so a new one in the
// tables needs a branch here or it reads false.
int GetBool(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
            sd_bus_error*) {
  bool value = true;
  if (!strcmp(property, "CanQuit") || !strcmp(property, "CanPlay") || !strcmp(property, "CanPause") ||
      !strcmp(property, "CanControl"))
    value = true;
  else if (!strcmp(property, "CanGoNext") || !strcmp(property, "CanGoPrevious"))
    value = g_songsnum > 0;
  else if (!strcmp(property, "CanSeek"))
    value = CanSeek();
  else
    value = false;  // CanRaise, HasTrackList, CanSetFullscreen
  // sd-bus reads an int for type "b", not a bool.
  return sd_bus_message_append(reply, "b", static_cast<int>(value));
}

int GetIdentity(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*) {
  return sd_bus_message_append(reply, "s", "Orvane");
}

int GetEmptyList(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                 sd_bus_error*) {
  // For "as" the first argument is the number of strings that follow, here none.
  return sd_bus_message_append(reply, "as", 0);
}

int GetSchemes(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
               sd_bus_error*) {
  return sd_bus_message_append(reply, "as", 1, "file");
}

// Rate and both its limits share this value, which tells clients that the speed can't be changed
// through this interface.
int GetRate(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
            sd_bus_error*) {
  return sd_bus_message_append(reply, "d", 1.0);
}

int GetPosition(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*) {
  const int64_t us = g_state.playing ? static_cast<int64_t>(g_state.posms.load()) * 1000 : 0;
  return sd_bus_message_append(reply, "x", us);
}

int GetVolume(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
              sd_bus_error*) {
  // The left channel's setting stands for the volume. It runs from 0 to 1000, so 350 is reported
  // as 0.35.
  const int32_t v = std::clamp<int32_t>(LoadSetting(g_sets.volumeleft), 0, 1000);
  return sd_bus_message_append(reply, "d", v / 1000.0);
}

int SetVolume(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void*,
              sd_bus_error*) {
  double v = 0;
  int r = sd_bus_message_read(value, "d", &v);
  if (r < 0) return r;
  // NaN passes through clamp unchanged and has no defined result in lround, so it is accepted
  // without changing anything.
  if (std::isnan(v)) return 0;
  // Rounded rather than cut off, so a product just below a whole step doesn't land one step lower:
  // 0.357 sets 357.
  CmdSetVolume(static_cast<int32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 1000)));
  return 0;
}

// Writes one key and variant pair of the metadata dictionary. What value points to depends on
// type: a C string for "s", "o" and "as" (sent as a list of one), an int64_t for "x". No other
// type is handled. After the first failure the remaining steps are skipped and its code is
// returned.
int AppendEntry(sd_bus_message* reply, const char* key, const char* type, const void* value) {
  int r = sd_bus_message_open_container(reply, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(reply, "s", key);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'v', type);
  if (r >= 0) {
    if (!strcmp(type, "s") || !strcmp(type, "o")) r = sd_bus_message_append(reply, type, static_cast<const char*>(value));
    else if (!strcmp(type, "x")) r = sd_bus_message_append(reply, type, *static_cast<const int64_t*>(value));
    else if (!strcmp(type, "as")) r = sd_bus_message_append(reply, type, 1, static_cast<const char*>(value));
  }
  // Closed from the inside out: first the variant, then the dictionary entry.
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

int GetMetadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*) {
  int r = sd_bus_message_open_container(reply, 'a', "{sv}");
  if (r < 0) return r;
  const std::string song = CurrentSong();
  // Without a song the dictionary holds just the track id that the interface reserves for no
  // track.
  if (song.empty()) {
    r = AppendEntry(reply, "mpris:trackid", "o", kNoTrack);
  } else {
    if (l_track.path != song) Describe(song);
    const std::string id = TrackId(), url = FileUrl(song);
    // Milliseconds to the microseconds of mpris:length; AppendEntry takes its address and expects
    // exactly this type.
    const int64_t length = static_cast<int64_t>(g_state.lengthms.load()) * 1000;
    r = AppendEntry(reply, "mpris:trackid", "o", id.c_str());
    if (r >= 0) r = AppendEntry(reply, "mpris:length", "x", &length);
    if (r >= 0) r = AppendEntry(reply, "xesam:title", "s", l_track.title.c_str());
    // Artists are a list in this vocabulary, so the single name goes out as "as". An unknown
    // artist or album is left out rather than sent empty.
    if (r >= 0 && !l_track.artist.empty()) r = AppendEntry(reply, "xesam:artist", "as", l_track.artist.c_str());
    if (r >= 0 && !l_track.album.empty()) r = AppendEntry(reply, "xesam:album", "s", l_track.album.c_str());
    if (r >= 0) r = AppendEntry(reply, "xesam:url", "s", url.c_str());
  }
  if (r < 0) return r;
  return sd_bus_message_close_container(reply);
}

// sd-bus keeps using the table while its slot lives, so it must have static lifetime.
const sd_bus_vtable l_rootvtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", OnNothing, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Quit", "", "", OnQuit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("CanQuit", "b", GetBool, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanRaise", "b", GetBool, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("HasTrackList", "b", GetBool, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Identity", "s", GetIdentity, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", GetSchemes, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", GetEmptyList, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

// A property that MprisTick announces needs the EMITS_CHANGE flag here, or sd-bus refuses the
// signal. Those marked CONST must keep their value for as long as the player is on the bus.
const sd_bus_vtable l_playervtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Next", "", "", OnNext, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Previous", "", "", OnPrevious, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Pause", "", "", OnPause, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("PlayPause", "", "", OnPlayPause, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Stop", "", "", OnStop, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Play", "", "", OnPlay, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Seek", "x", "", OnSeek, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetPosition", "ox", "", OnSetPosition, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("OpenUri", "s", "", OnNothing, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Seeked", "x", 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", GetStatus, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Rate", "d", GetRate, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("MinimumRate", "d", GetRate, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("MaximumRate", "d", GetRate, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Metadata", "a{sv}", GetMetadata, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_WRITABLE_PROPERTY("Volume", "d", GetVolume, SetVolume, 0,
                             SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE | SD_BUS_VTABLE_UNPRIVILEGED),
    // Read when asked, and in GetAll (where clients such as playerctl look): never announced.
    SD_BUS_PROPERTY("Position", "x", GetPosition, 0, 0),
    SD_BUS_PROPERTY("CanGoNext", "b", GetBool, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("CanGoPrevious", "b", GetBool, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("CanPlay", "b", GetBool, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanPause", "b", GetBool, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanSeek", "b", GetBool, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("CanControl", "b", GetBool, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

}  // namespace

void MprisStart(int instance) {
  if (l_bus) return;
  sd_bus* bus = nullptr;
  int r = sd_bus_open_user(&bus);
  // No session bus (a console, ssh, a service): nothing to offer, and nothing worth saying.
  if (r < 0) return;
  // The first instance has the plain name; instance 3 becomes
  // "org.mpris.MediaPlayer2.orvane.instance3", so several can be on the bus together.
  const std::string name = instance > 1 ? "org.mpris.MediaPlayer2.orvane.instance" + std::to_string(instance)
                                        : "org.mpris.MediaPlayer2.orvane";
  // The objects are added before the name is requested, so a client that reacts to the name's
  // appearance finds them in place.
  r = sd_bus_add_object_vtable(bus, &l_rootslot, kPath, kRoot, l_rootvtable, nullptr);
  if (r >= 0) r = sd_bus_add_object_vtable(bus, &l_playerslot, kPath, kPlayer, l_playervtable, nullptr);
  if (r >= 0) r = sd_bus_request_name(bus, name.c_str(), 0);
  if (r < 0) {
    ovLogf(L"MprisStart '%ls' not offered on the session bus, error %d", ovWiden(name).c_str(), -r);
    // Whichever step failed, this works: unreferencing a null slot does nothing, and the null it
    // returns resets the pointer.
    l_playerslot = sd_bus_slot_unref(l_playerslot);
    l_rootslot = sd_bus_slot_unref(l_rootslot);
    sd_bus_flush_close_unref(bus);
    return;
  }
  // Set only once everything has succeeded, so a non-null l_bus means a connection that is fully
  // set up.
  l_bus = bus;
  // Taken as already known, so the first MprisTick doesn't announce the state a new client reads
  // for itself.
  l_seen = Seen{Status(), CurrentSong(), g_state.lengthms, LoadSetting(g_sets.volumeleft)};
}

// OnInit_ adds this descriptor to the main loop's wait, so a call from the desktop ends the wait
// at once; -1 means there is none.
int MprisFd() { return l_bus ? sd_bus_get_fd(l_bus) : -1; }

void MprisProcess() {
  if (!l_bus) return;
  // Each pass handles at most one message, and 0 means nothing is left. The bound keeps a busy
  // client from holding up keys and playback; what remains is taken on the next pass of the main
  // loop.
  for (int i = 0; i < 64; i++) {
    int r = sd_bus_process(l_bus, nullptr);
    if (r < 0) {
      // The bus went away: the player goes on without it.
      ovLogf(L"MprisProcess session bus lost, error %d", -r);
      MprisStop();
      return;
    }
    if (r == 0) break;
  }
}

void MprisTick() {
  if (!l_bus) return;
  const std::string status = Status(), song = CurrentSong();
  const uint64_t length = g_state.lengthms;
  const int32_t volume = LoadSetting(g_sets.volumeleft);
  // sd-bus expects a list ended by null. At most four names are filled in, so the zeroed rest ends
  // it.
  const char* changed[6] = {};
  int n = 0;
  if (status != l_seen.status) changed[n++] = "PlaybackStatus";
  // The length is compared too, since it can change while the path stays the same, and clients
  // then need the metadata again.
  if (song != l_seen.song || length != l_seen.lengthms) {
    changed[n++] = "Metadata";
    changed[n++] = "CanSeek";
  }
  if (volume != l_seen.volume) changed[n++] = "Volume";
  if (n == 0) return;
  l_seen = Seen{status, song, length, volume};
  // Only names are passed: sd-bus calls their getters for the values, so the signal carries the
  // state at this moment.
  sd_bus_emit_properties_changed_strv(l_bus, kPath, kPlayer, const_cast<char**>(changed));
  // Sent now, as the main loop may go into a wait right after this.
  sd_bus_flush(l_bus);
}

void MprisStop() {
  // The main loop must stop waiting on the descriptor before the connection that owns it is
  // closed.
  ovSetExtraWaitFd(-1);
  l_playerslot = sd_bus_slot_unref(l_playerslot);
  l_rootslot = sd_bus_slot_unref(l_rootslot);
  // The null stored here makes a second call harmless, as when the bus was lost earlier and
  // MainQuitApp stops it again.
  if (l_bus) l_bus = sd_bus_flush_close_unref(l_bus);
}
