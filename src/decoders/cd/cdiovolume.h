// A volume over a libcdio handle: a real drive (read through paranoia, with error correction)
// or a disc image opened by one of libcdio's image drivers. The table of contents is presented as
// the ".TOC.plist" a mounted audio CD carries, each audio track as a raw file of its sectors.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "decoders/cd/cdvolumes.h"

struct _CdIo;

// Keeps libcdio and its paranoia reader off the terminal; called before any libcdio use.
void ovCdQuietLibrary();

// A volume for an open handle (nullptr when the handle holds no audio track). `device` is the
// drive to eject, empty for an image.
std::unique_ptr<CdVolume> ovCdMakeCdioVolume(_CdIo* handle, const std::string& name,
                                             const std::string& device, bool paranoia);

// The ".TOC.plist" text for a disc: tracks 1..starts.size() with their start sectors.
std::string ovCdTocPlist(const std::vector<int>& starts, const std::vector<bool>& data, int leadout);
