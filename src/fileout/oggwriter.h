// Ogg Vorbis writer: libvorbisenc at the slot's nominal bitrate (stepping down when the encoder
// cannot serve it at the song's rate), libogg pages written to g_tempfilefp.
#pragma once

// Nominal bit/s for a slot's bitrate index; unknown indices give 128000.
int OggNominalBitrate(int bitrateindex);

// 0 ok, 1 failure (logged; the encoder objects are released).
int OpenWriteOgg();
// Short writes are failures: a full disk is never reported as written.
int WriteOgg(const void* block, int bytes);
// Ends the stream, writes the last pages and releases the encoder. 0 ok, 1 a write failed.
int CloseWriteOgg();
// Releases the encoder without ending the stream (a file left open by an earlier song).
void ReleaseOggWriter();
