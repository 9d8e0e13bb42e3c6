/*
 * Stands between the program and FFmpeg, whose libraries are opened at run time instead of being
 * linked. One table of signatures is expanded twice: first as a check that each listed name can be
 * found, then as functions of the same names that pass their arguments on to the real ones.
 * ovAvLibraryLoaded runs the opening and the check once and keeps the answer. Callers need a true
 * from it before they use any of the functions, because these do not test the pointer they call
 * through.
 */
#include "decoders/avlibrary.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <dlfcn.h>

#include <mutex>

#include "base/errorlog.h"
#include "platform/text.h"

// Every FFmpeg function the program calls: return type, name, parameters, arguments. Each gets a
// definition here that calls the loaded library's, so the callers stay plain FFmpeg code.
#define OV_AVLIB_FUNCTIONS(X) \
  X(int, av_channel_layout_compare, (const AVChannelLayout *chl, const AVChannelLayout *chl1), (chl, chl1)) \
  X(int, av_channel_layout_copy, (AVChannelLayout *dst, const AVChannelLayout *src), (dst, src)) \
  X(void, av_channel_layout_default, (AVChannelLayout *ch_layout, int nb_channels), (ch_layout, nb_channels)) \
  X(void, av_channel_layout_uninit, (AVChannelLayout *channel_layout), (channel_layout)) \
  X(void, av_dict_free, (AVDictionary **m), (m)) \
  X(AVDictionaryEntry *, av_dict_get, (const AVDictionary *m, const char *key, const AVDictionaryEntry *prev, int flags), (m, key, prev, flags)) \
  X(int, av_dict_set, (AVDictionary **pm, const char *key, const char *value, int flags), (pm, key, value, flags)) \
  X(const AVInputFormat *, av_find_input_format, (const char *short_name), (short_name)) \
  X(AVFrame *, av_frame_alloc, (), ()) \
  X(void, av_frame_free, (AVFrame **frame), (frame)) \
  X(void, av_frame_unref, (AVFrame *frame), (frame)) \
  X(void, av_free, (void *ptr), (ptr)) \
  X(void, av_freep, (void *ptr), (ptr)) \
  X(void, av_log_set_callback, (void (*callback)(void*, int, const char*, va_list)), (callback)) \
  X(void, av_log_set_level, (int level), (level)) \
  X(void*, av_malloc, (size_t size), (size)) \
  X(AVPacket *, av_packet_alloc, (), ()) \
  X(void, av_packet_free, (AVPacket **pkt), (pkt)) \
  X(void, av_packet_unref, (AVPacket *pkt), (pkt)) \
  X(int, av_read_frame, (AVFormatContext *s, AVPacket *pkt), (s, pkt)) \
  X(char *, av_strdup, (const char *s), (s)) \
  X(uint8_t *, av_stream_get_side_data, (const AVStream *stream, enum AVPacketSideDataType type, size_t *size), (stream, type, size)) \
  X(AVCodecContext *, avcodec_alloc_context3, (const AVCodec *codec), (codec)) \
  X(const AVCodec *, avcodec_find_decoder, (enum AVCodecID id), (id)) \
  X(void, avcodec_free_context, (AVCodecContext **avctx), (avctx)) \
  X(int, avcodec_open2, (AVCodecContext *avctx, const AVCodec *codec, AVDictionary **options), (avctx, codec, options)) \
  X(int, avcodec_parameters_to_context, (AVCodecContext *codec, const AVCodecParameters *par), (codec, par)) \
  X(int, avcodec_receive_frame, (AVCodecContext *avctx, AVFrame *frame), (avctx, frame)) \
  X(int, avcodec_send_packet, (AVCodecContext *avctx, const AVPacket *avpkt), (avctx, avpkt)) \
  X(AVFormatContext *, avformat_alloc_context, (), ()) \
  X(void, avformat_close_input, (AVFormatContext **s), (s)) \
  X(int, avformat_find_stream_info, (AVFormatContext *ic, AVDictionary **options), (ic, options)) \
  X(int, avformat_index_get_entries_count, (const AVStream *st), (st)) \
  X(const AVIndexEntry *, avformat_index_get_entry, (AVStream *st, int idx), (st, idx)) \
  X(int, avformat_open_input, (AVFormatContext **ps, const char *url, const AVInputFormat *fmt, AVDictionary **options), (ps, url, fmt, options)) \
  X(AVIOContext *, avio_alloc_context, (unsigned char *buffer, int buffer_size, int write_flag, void *opaque, int (*read_packet)(void *opaque, uint8_t *buf, int buf_size), int (*write_packet)(void *opaque, uint8_t *buf, int buf_size), int64_t (*seek)(void *opaque, int64_t offset, int whence)), (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek)) \
  X(void, avio_context_free, (AVIOContext **s), (s)) \
  X(int, avio_read, (AVIOContext *s, unsigned char *buf, int size), (s, buf, size)) \
  X(int64_t, avio_seek, (AVIOContext *s, int64_t offset, int whence), (s, offset, whence)) \
  X(int64_t, avio_size, (AVIOContext *s), (s)) \
  X(int, swr_alloc_set_opts2, (struct SwrContext **ps, AVChannelLayout *out_ch_layout, enum AVSampleFormat out_sample_fmt, int out_sample_rate, AVChannelLayout *in_ch_layout, enum AVSampleFormat in_sample_fmt, int in_sample_rate, int log_offset, void *log_ctx), (ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt, in_sample_rate, log_offset, log_ctx)) \
  X(int, swr_convert, (struct SwrContext *s, uint8_t **out, int out_count, const uint8_t **in, int in_count), (s, out, out_count, in, in_count)) \
  X(void, swr_free, (struct SwrContext **s), (s)) \
  X(int, swr_get_out_samples, (struct SwrContext *s, int in_samples), (s, in_samples)) \
  X(int, swr_init, (struct SwrContext *s), (s))

namespace {

// libavformat brings libavcodec and libavutil; libswresample stands beside them. The major
// versions are the ones the program was built against.
const char* const l_libraries[] = {"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
                                   "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR)};
// Same order as l_libraries, null where nothing was opened. The handles are never closed, since
// the pointers kept by the functions below lead into these libraries.
void* l_handles[2];
// Set only after both libraries are open and the whole table has been found, so a partial load
// counts as none.
bool l_loaded = false;

// The first handle that knows the name wins. dlsym also searches what a library depends on, which
// is how the libavcodec and libavutil names are found through libavformat's handle.
void* Find(const char* name) {
  // A null handle is skipped because glibc takes it as RTLD_DEFAULT, a search of the whole
  // program, which could turn up the forwarding function of the same name.
  for (void* h : l_handles)
    if (void* s = h ? dlsym(h, name) : nullptr) return s;
  return nullptr;
}

// Runs inside call_once. Every early return leaves l_loaded false; a library that did open before
// the failure stays open.
void Load() {
  for (size_t i = 0; i < 2; i++) {
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not in the
    // middle of a song. RTLD_LOCAL keeps the library's names out of the global scope.
    l_handles[i] = dlopen(l_libraries[i], RTLD_NOW | RTLD_LOCAL);
    if (!l_handles[i]) {
      // dlerror clears its message when read, so it is called once and kept; it can also be null,
      // and then the library's name is logged.
      const char* why = dlerror();
      ovLogf(L"ovAvLibraryLoaded dlopen failed, %ls", ovWiden(why ? why : l_libraries[i]).c_str());
      return;
    }
  }
// The return leaves Load itself, so only the first name not found is logged. Just the name column
// of each row is used here.
#define OV_AVLIB_CHECK(ret, name, params, args)                              \
  if (!Find(#name)) {                                                        \
    ovLogf(L"ovAvLibraryLoaded %ls not found", ovWiden(#name).c_str());      \
    return;                                                                  \
  }
  // Comes before l_loaded is set, so a row added to the table is required from then on without
  // another edit.
  OV_AVLIB_FUNCTIONS(OV_AVLIB_CHECK)
#undef OV_AVLIB_CHECK
  l_loaded = true;
}

// Only reached once ovAvLibraryLoaded() has said yes, so every function is there.
void* Symbol(const char* name) {
  // Usually just passes through the finished once flag; if another thread is still loading, it
  // waits, so Find sees filled handles.
  ovAvLibraryLoaded();
  return Find(name);
}

}  // namespace

// Threads that arrive together wait until Load has returned and then read the same answer. A
// failure is not tried again during this run of the program.
bool ovAvLibraryLoaded() {
  static std::once_flag once;
  std::call_once(once, Load);
  return l_loaded;
}

// extern "C" gives each function the plain name the FFmpeg headers declare, so callers link to it.
// The static pointer is looked up at the first call and kept; its initialisation is thread-safe.
// The av_free row, for example, becomes a function that takes ptr and returns fn(ptr), which is
// valid for void too.
#define OV_AVLIB_DEFINE(ret, name, params, args)                      \
  extern "C" ret name params {                                        \
    static auto* const fn = reinterpret_cast<ret(*) params>(Symbol(#name)); \
    return fn args;                                                   \
  }
// The headers above declare the same names, so a row whose types differ from the installed FFmpeg
// does not compile.
OV_AVLIB_FUNCTIONS(OV_AVLIB_DEFINE)
#undef OV_AVLIB_DEFINE
