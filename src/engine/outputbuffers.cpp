/*
 * Sets up and tears down the sound buffers and the three FIFOs that the play thread and audio
 * callbacks share through global pointers. A null pointer means "not made yet": allocation fills
 * only what is missing, and freeing nulls each pointer so that a later allocation starts anew. The
 * decoder and block buffers come from the heap, while the device FIFOs run on static arrays that
 * outlive a free.
 */
#include "engine/outputbuffers.h"

#include <cstdlib>
#include <cstring>

#include "base/errorlog.h"

unsigned char* g_mp3inpbuf = nullptr;
unsigned char* g_mp3decbuf = nullptr;
std::atomic<bool> g_mp3bufsused{false};
char* g_ovfifobuf = nullptr;
ovFifoB* g_ovfifo = nullptr;
ovFifo* g_pafifoout = nullptr;
ovFifo* g_pafifoin = nullptr;
std::atomic<int> g_inputinhand{0};
void (*g_freechainbuffers)() = nullptr;

static ovFifoB l_blockfifo;
static ovFifo l_fifoout;
static ovFifo l_fifoin;
static char l_fifooutbuf[OV_DEVICEFIFOSIZE];
static char l_fifoinbuf[OV_INPUTFIFOSIZE];
// The static storage is zero until first used; after a free it may hold old sound.
static bool l_storagefresh = true;

int ovAllocBuffers() {
  // A failure here or in the next two steps keeps what was already allocated; a repeated call
  // resumes at the missing buffer.
  if (!g_mp3inpbuf) {
    g_mp3inpbuf = static_cast<unsigned char*>(calloc(1, OV_MP3INPBUFSIZE));
    if (!g_mp3inpbuf) {
      ovLog(L"ovAllocBuffers OVMALLOC g_mp3inpbuf failed");
      return 1;
    }
  }
  if (!g_mp3decbuf) {
    g_mp3decbuf = static_cast<unsigned char*>(calloc(1, OV_MP3DECBUFSIZE));
    if (!g_mp3decbuf) {
      ovLog(L"ovAllocBuffers OVMALLOC g_mp3decbuf failed");
      return 1;
    }
  }
  if (!g_ovfifobuf) {
    g_ovfifobuf = static_cast<char*>(malloc(OV_BLOCKSIZE));
    if (!g_ovfifobuf) {
      ovLog(L"ovAllocBuffers OVMALLOC g_ovfifobuf failed");
      return 1;
    }
    memset(g_ovfifobuf, 0, OV_BLOCKSIZE);
  }
  if (!g_ovfifo) {
    // Needs g_ovfifobuf first, since the FIFO only borrows its storage.
    g_ovfifo = ovFifoCreateB(&l_blockfifo, g_ovfifobuf, OV_BLOCKSIZE);
    if (!g_ovfifo) {
      ovLog(L"ovFifoCreateB failed");
      ovFreeBuffers();
      return 1;
    }
  }
  if (!g_pafifoout) {
    g_pafifoout = ovFifoCreate(&l_fifoout, l_fifooutbuf, OV_DEVICEFIFOSIZE, l_storagefresh);
    if (!g_pafifoout) {
      ovLog(L"ovAllocBuffers ovFifoCreate g_pafifoout failed");
      ovFreeBuffers();
      return 1;
    }
  }
  if (!g_pafifoin) {
    g_pafifoin = ovFifoCreate(&l_fifoin, l_fifoinbuf, OV_INPUTFIFOSIZE, l_storagefresh);
    if (!g_pafifoin) {
      ovLog(L"ovAllocBuffers ovFifoCreate g_pafifoin failed");
      ovFreeBuffers();
      return 1;
    }
  }
  return 0;
}

// Called at quit after the audio library is terminated, so no callback reads the FIFOs any more.
void ovFreeBuffers() {
  // Must precede any new ovFifoCreate, which would otherwise take used storage for zeroed and skip
  // it.
  l_storagefresh = false;
  if (g_pafifoin) ovFifoDelete(g_pafifoin);
  g_pafifoin = nullptr;
  if (g_pafifoout) ovFifoDelete(g_pafifoout);
  g_pafifoout = nullptr;
  // The FIFO goes before the heap block it points into.
  if (g_ovfifo) ovFifoDeleteB(g_ovfifo);
  g_ovfifo = nullptr;
  free(g_ovfifobuf);
  g_ovfifobuf = nullptr;
  free(g_mp3decbuf);
  g_mp3decbuf = nullptr;
  free(g_mp3inpbuf);
  g_mp3inpbuf = nullptr;
  // Also reached from a FIFO failure in ovAllocBuffers, not just at quit.
  if (g_freechainbuffers) g_freechainbuffers();
}
