// Counting the running processes of the program.
#pragma once
#include <sys/types.h>

// With pid < 0: the number of this user's running processes named like the program (this one
// included). With pid 0: 0. With a pid: 1 when that process is a running instance, 0 otherwise.
int ovNumProcesses(pid_t pid);
