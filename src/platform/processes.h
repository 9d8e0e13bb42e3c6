// Counting the running processes of the program.
#pragma once
#include <sys/types.h>

// With pid < 0: the number of running processes of the program (this one included; exactly 1
// when it is alone). With pid 0: 0. With a pid: 1 when that process is a running instance, 0
// otherwise. Once a marker is set, a running process is one that holds a lock on the marker's
// file (the instance registry), so only processes sharing this process's registry count,
// whatever their name; before that, this user's processes named like the program.
int ovNumProcesses(pid_t pid);
// The open file whose lock holders are the running processes.
void ovSetProcessMarker(int fd);
// True while a process of that id exists (of any user).
bool ovProcessExists(pid_t pid);

// Descriptors the program needs beyond those open at start: the sound libraries, the songs, the
// output files, the locks and the desktop bus.
constexpr int OV_DESCRIPTORSNEEDED = 64;
// Makes sure that `needed` more descriptors may be opened, raising the soft limit towards the hard
// one when it is lower (never above 1024, for select()). 0 ok; otherwise 1, with the limit
// found in *limit_out.
int ovEnsureDescriptors(int needed, long* limit_out);
