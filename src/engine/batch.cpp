/*
 * Defines the batch tables and request words, which start at zero except where -1 means none.
 */
#include "engine/batch.h"

int g_batchcount;
char g_batchpaths[OV_BATCHMAX][260];
char g_batchnames[OV_BATCHMAX][260];
int g_order[OV_BATCHMAX];
bool g_batchdirect[OV_BATCHMAX];
int g_pos;
// One entry more than OV_BATCHMAX, so that the last song also has an end pointer.
unsigned char* g_songptr[129];

int g_pendingpos;
int g_forcedsong;
int g_retrysong = -1;
int g_skipbyuser;
int g_reusebatch;
int g_singlestopped;
int g_prevdirect;
int g_nextdirect;
int g_seekbusy;
int g_seekrequest;
int g_seekpermille;

std::atomic<int> g_skip{0};
std::atomic<int> g_repeat{0};
std::atomic<uint64_t> g_loopstart{0};
std::atomic<int> g_loopstarton{0};
std::atomic<uint64_t> g_loopend{0};
std::atomic<int> g_loopendon{0};

namespace {
// Every slot starts free.
struct OrderInit {
  // Zero would be a valid playlist index.
  OrderInit() {
    for (int& o : g_order) o = -1;
  }
} l_orderinit;
}  // namespace
