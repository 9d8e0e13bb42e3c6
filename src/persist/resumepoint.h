// Where the user stopped or quit in a song of a playlist, so that the next Play goes on from
// there: one small text file per playlist beside its records ("<list>.ovp"), apart from the
// records and settings, whose layouts stay as they are.
#pragma once
#include <cstdint>
#include <string>

struct ResumePoint {
  std::string path;  // the song
  int index = -1;    // its 0-based place in the playlist
  uint64_t ms = 0;   // the position
};

// The resume file of a playlist whose records file is `recordspath`; empty when there is none.
std::string ResumeFileFor(const char* recordspath);
// Written through a temporary file and a rename. 0 ok, 1 failure (logged).
int SaveResumePoint(const std::string& file, const ResumePoint& point);
// false when there is no file or it does not hold a point.
bool LoadResumePoint(const std::string& file, ResumePoint* point);
void ClearResumePoint(const std::string& file);
