#include "waveform/decoder.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace kiv {

namespace {

constexpr int kReadAhead = 64 * 1024;

std::string av_message(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0) return "error " + std::to_string(code);
  return text;
}

// The file being read and the sink that may call the decode off, for the
// library's read callbacks.
struct Input {
  int fd;
  const SampleSink& sink;
  bool stopped = false;

  bool stop_asked() {
    if (!stopped && !sink.keep_going()) stopped = true;
    return stopped;
  }
};

// How often a read that waits for data looks whether the decode was called off.
constexpr int kStopCheckMs = 100;

int read_fd(void* opaque, uint8_t* buf, int size) {
  auto& input = *static_cast<Input*>(opaque);
  while (true) {
    if (input.stop_asked()) return AVERROR_EXIT;
    // A plain file is always ready; anything slower is waited for in steps,
    // so that a stop ends a read that would otherwise never return.
    pollfd ready{input.fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, kStopCheckMs);
    if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
    ssize_t n = ::read(input.fd, buf, size);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR && errno != EAGAIN) return AVERROR(errno);
  }
}

int64_t seek_fd(void* opaque, int64_t offset, int whence) {
  int fd = static_cast<Input*>(opaque)->fd;
  if (whence & AVSEEK_SIZE) {
    struct stat st;
    return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

// Asked by the library inside its own loops (stream analysis above all).
int interrupted(void* opaque) { return static_cast<Input*>(opaque)->stop_asked() ? 1 : 0; }

// The file given is the only input: playlist-like formats (HLS, concat) must
// not reach out to other files or the network from a peak computation.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

struct IoDeleter {
  void operator()(AVIOContext* io) const {
    if (!io) return;
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct FormatDeleter {
  void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

// Turns decoded frames into float planes, one per channel: planar float
// frames pass as they are, other formats are converted into one buffer that
// grows when a frame holds more samples than any before it.
class FloatConverter {
 public:
  // nullptr with `error` set when the frame cannot be converted.
  const float* const* convert(const AVFrame* frame, int& error) {
    const int channels = frame->ch_layout.nb_channels;
    planes_.resize(channels);
    if (frame->format == AV_SAMPLE_FMT_FLTP || (frame->format == AV_SAMPLE_FMT_FLT && channels == 1)) {
      for (int k = 0; k < channels; ++k) planes_[k] = reinterpret_cast<const float*>(frame->extended_data[k]);
      return planes_.data();
    }
    if (!swr_ || frame->format != format_ || av_channel_layout_compare(&frame->ch_layout, &layout_) != 0) {
      SwrContext* raw = nullptr;
      // FFmpeg 5.1 declares the layouts non-const but only reads them.
      auto* layout = const_cast<AVChannelLayout*>(&frame->ch_layout);
      error = swr_alloc_set_opts2(&raw, layout, AV_SAMPLE_FMT_FLTP, frame->sample_rate, layout,
                                  static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
      swr_.reset(raw);
      if (error < 0 || (error = swr_init(swr_.get())) < 0) {
        swr_.reset();
        return nullptr;
      }
      format_ = frame->format;
      av_channel_layout_uninit(&layout_);
      av_channel_layout_copy(&layout_, &frame->ch_layout);
    }
    const size_t frames = static_cast<size_t>(frame->nb_samples);
    buffer_.resize(std::max(buffer_.size(), frames * channels));
    out_.resize(channels);
    for (int k = 0; k < channels; ++k) {
      out_[k] = reinterpret_cast<uint8_t*>(buffer_.data() + k * frames);
      planes_[k] = buffer_.data() + k * frames;
    }
    int done = swr_convert(swr_.get(), out_.data(), frame->nb_samples,
                           const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (done < 0) {
      error = done;
      return nullptr;
    }
    return planes_.data();
  }
  ~FloatConverter() { av_channel_layout_uninit(&layout_); }

 private:
  std::unique_ptr<SwrContext, SwrDeleter> swr_;
  int format_ = -1;
  AVChannelLayout layout_{};
  std::vector<float> buffer_;
  std::vector<uint8_t*> out_;
  std::vector<const float*> planes_;
};

// The frame count the container states, 0 when unknown. A duration worked
// out from the bit rate is no statement (a VBR file without a header can be
// far off), so it counts as unknown.
int64_t declared_frames(const AVFormatContext* format, const AVStream* stream, int sample_rate) {
  if (format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return 0;
  const AVRational per_frame{1, sample_rate};
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
    return av_rescale_q(stream->duration, stream->time_base, per_frame);
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
    return av_rescale_q(format->duration, AV_TIME_BASE_Q, per_frame);
  return 0;
}

// A container opened on the file with its track chosen; the other tracks
// are discarded.
struct OpenInput {
  std::unique_ptr<AVIOContext, IoDeleter> io;
  std::unique_ptr<AVFormatContext, FormatDeleter> format;
  int index = -1;

  void close() {
    format.reset();  // before the I/O context it reads through
    io.reset();
  }
};

// Opens `input` from the file's current position: probes (the extension as
// a hint) and chooses the first track with a sample rate.
std::optional<DecodeFailure> open_input(Input& input, const std::string& extension, OpenInput& out) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kReadAhead));
  if (!buffer) return DecodeFailure{DecodeFault::Probe, av_message(AVERROR(ENOMEM))};
  out.io.reset(avio_alloc_context(buffer, kReadAhead, 0, &input, read_fd, nullptr, seek_fd));
  if (!out.io) {
    av_free(buffer);
    return DecodeFailure{DecodeFault::Probe, av_message(AVERROR(ENOMEM))};
  }

  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return DecodeFailure{DecodeFault::Probe, av_message(AVERROR(ENOMEM))};
  raw->pb = out.io.get();
  raw->io_open = refuse_nested_open;
  raw->interrupt_callback = {interrupted, &input};
  // The probe scores the content and gives a matching extension extra weight.
  const std::string url = extension.empty() ? std::string() : "input." + extension;
  if (int r = avformat_open_input(&raw, url.c_str(), nullptr, nullptr); r < 0)  // raw was freed
    return input.stopped ? DecodeFailure{DecodeFault::Stopped, {}} : DecodeFailure{DecodeFault::Probe, av_message(r)};
  out.format.reset(raw);
  // Fills in codec parameters that some containers only learn from the first
  // packets (raw AAC, HE-AAC's doubled rate); a failure here is not fatal.
  (void)avformat_find_stream_info(out.format.get(), nullptr);
  if (input.stopped) return DecodeFailure{DecodeFault::Stopped, {}};

  out.index = -1;
  for (unsigned i = 0; i < out.format->nb_streams; ++i) {
    if (out.index < 0 && out.format->streams[i]->codecpar->sample_rate > 0) out.index = static_cast<int>(i);
    else out.format->streams[i]->discard = AVDISCARD_ALL;
  }
  if (out.index < 0) return DecodeFailure{DecodeFault::NoTrack, {}};
  return std::nullopt;
}

// The frames the track's packets add up to, read to the end without
// decoding, less the samples they mark for the decoder to drop (an MP3's
// encoder delay and padding, AAC's priming); nullopt when a packet tells no
// duration or reading fails (the decode that follows reports that).
std::optional<int64_t> count_packet_frames(OpenInput& in, Input& input) {
  const AVStream* stream = in.format->streams[in.index];
  const int sample_rate = stream->codecpar->sample_rate;
  const AVRational per_frame{1, sample_rate};
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  if (!packet) return std::nullopt;
  // A decoder of a fixed frame size yields a whole frame for every packet,
  // also for one the container shortens to end the track (an M4A's last);
  // what it drops is marked on the packets.
  const int64_t frame_ticks = stream->codecpar->frame_size > 0
                                  ? av_rescale_q(stream->codecpar->frame_size, per_frame, stream->time_base)
                                  : 0;
  // Durations are added in the stream's own time base and converted once,
  // so a time base finer than a frame loses nothing to rounding.
  int64_t ticks = 0;
  int64_t dropped = 0;
  while (!input.stop_asked()) {
    const int r = av_read_frame(in.format.get(), packet.get());
    if (r == AVERROR_EOF) {
      const int64_t frames = av_rescale_q(ticks, stream->time_base, per_frame) - dropped;
      return std::max<int64_t>(frames, 0);
    }
    if (r < 0) return std::nullopt;
    if (packet->stream_index == in.index) {
      const int64_t duration = std::max(packet->duration, frame_ticks);
      if (duration <= 0) {
        av_packet_unref(packet.get());
        return std::nullopt;
      }
      ticks += duration;
      size_t size = 0;
      if (const uint8_t* skip = av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
          skip && size >= 8)
        dropped += int64_t(AV_RL32(skip)) + int64_t(AV_RL32(skip + 4));
    }
    av_packet_unref(packet.get());
  }
  return std::nullopt;
}

// The position reading starts from, or -1 when the file is not a regular
// file that can be read twice.
off_t rereadable_start(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return ::lseek(fd, 0, SEEK_CUR);
}

// A sink for counting alone: no stop, no samples.
class NoSink final : public SampleSink {
 public:
  Result<void> begin(const AudioTrack&) override { return {}; }
  void samples(const float* const*, size_t) override {}
};

class FfmpegDecoder final : public AudioDecoder {
 public:
  std::optional<DecodeFailure> decode(int fd, const std::string& extension,
                                      SampleSink& sink) const override;
};

// Hands every frame the decoder has ready to the sink; AVERROR(EAGAIN) and
// AVERROR_EOF mean "no more for now" and are not failures.
std::optional<DecodeFailure> drain(AVCodecContext* codec, AVFrame* frame, const AudioTrack& track,
                                   FloatConverter& converter, SampleSink& sink) {
  while (true) {
    int r = avcodec_receive_frame(codec, frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return std::nullopt;
    if (r < 0) return DecodeFailure{DecodeFault::Decode, av_message(r)};
    const int channels = frame->ch_layout.nb_channels;
    if (frame->sample_rate != track.sample_rate || channels != track.channels) {
      av_frame_unref(frame);
      return DecodeFailure{DecodeFault::Reset, {}};
    }
    if (frame->nb_samples > 0) {
      int error = 0;
      const float* const* planes = converter.convert(frame, error);
      if (!planes) {
        av_frame_unref(frame);
        return DecodeFailure{DecodeFault::Decode, av_message(error)};
      }
      sink.samples(planes, static_cast<size_t>(frame->nb_samples));
    }
    av_frame_unref(frame);
  }
}

std::optional<DecodeFailure> FfmpegDecoder::decode(int fd, const std::string& extension,
                                                   SampleSink& sink) const {
  Input input{fd, sink};
  const off_t start = rereadable_start(fd);
  OpenInput in;
  if (auto failed = open_input(input, extension, in)) return failed;
  const AVCodecParameters* params = in.format->streams[in.index]->codecpar;
  if (params->ch_layout.nb_channels <= 0) return DecodeFailure{DecodeFault::NoChannels, {}};
  AudioTrack track{params->sample_rate, params->ch_layout.nb_channels,
                   declared_frames(in.format.get(), in.format->streams[in.index], params->sample_rate)};

  if (track.declared_frames == 0 && start >= 0) {
    // No stated length (an MP3 without a Xing header, a raw stream): count
    // the packets, then open the file afresh and decode it as if the count
    // had never been made.
    const std::optional<int64_t> counted = count_packet_frames(in, input);
    if (input.stopped) return DecodeFailure{DecodeFault::Stopped, {}};
    in.close();
    if (::lseek(fd, start, SEEK_SET) < 0) return DecodeFailure{DecodeFault::Read, av_message(AVERROR(errno))};
    if (auto failed = open_input(input, extension, in)) return failed;
    params = in.format->streams[in.index]->codecpar;
    if (params->ch_layout.nb_channels <= 0) return DecodeFailure{DecodeFault::NoChannels, {}};
    if (counted && params->sample_rate == track.sample_rate && params->ch_layout.nb_channels == track.channels)
      track.declared_frames = *counted;
  }
  const int index = in.index;
  AVFormatContext* format = in.format.get();

  const AVCodec* codec_type = avcodec_find_decoder(params->codec_id);
  if (!codec_type)
    return DecodeFailure{DecodeFault::Decoder,
                         std::string("no decoder for codec ") + avcodec_get_name(params->codec_id)};
  std::unique_ptr<AVCodecContext, CodecDeleter> codec(avcodec_alloc_context3(codec_type));
  if (!codec) return DecodeFailure{DecodeFault::Decoder, av_message(AVERROR(ENOMEM))};
  if (int r = avcodec_parameters_to_context(codec.get(), params); r < 0)
    return DecodeFailure{DecodeFault::Decoder, av_message(r)};
  codec->pkt_timebase = format->streams[index]->time_base;
  if (int r = avcodec_open2(codec.get(), codec_type, nullptr); r < 0)
    return DecodeFailure{DecodeFault::Decoder, av_message(r)};

  if (auto accepted = sink.begin(track); !accepted)
    return DecodeFailure{DecodeFault::Sink, accepted.error()};

  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!packet || !frame) return DecodeFailure{DecodeFault::Decode, av_message(AVERROR(ENOMEM))};
  FloatConverter converter;
  while (true) {
    if (!sink.keep_going()) return DecodeFailure{DecodeFault::Stopped, {}};
    int r = av_read_frame(format, packet.get());
    if (r == AVERROR_EOF) break;
    if (input.stopped) return DecodeFailure{DecodeFault::Stopped, {}};
    if (r < 0) return DecodeFailure{DecodeFault::Read, av_message(r)};
    if (packet->stream_index != index) {
      av_packet_unref(packet.get());
      continue;
    }
    if (av_packet_get_side_data(packet.get(), AV_PKT_DATA_PARAM_CHANGE, nullptr)) {
      av_packet_unref(packet.get());
      return DecodeFailure{DecodeFault::Reset, {}};
    }
    r = avcodec_send_packet(codec.get(), packet.get());
    av_packet_unref(packet.get());
    if (r < 0) return DecodeFailure{DecodeFault::Decode, av_message(r)};
    if (auto failed = drain(codec.get(), frame.get(), track, converter, sink)) return failed;
  }
  // Decoders with delay hold the last frames until they are flushed.
  if (int r = avcodec_send_packet(codec.get(), nullptr); r < 0 && r != AVERROR_EOF)
    return DecodeFailure{DecodeFault::Decode, av_message(r)};
  return drain(codec.get(), frame.get(), track, converter, sink);
}

}  // namespace

std::shared_ptr<const AudioDecoder> ffmpeg_decoder() {
  static std::once_flag quiet;
  // Failures come back as values; the libraries' own log would only print
  // the same to standard error.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  static const auto decoder = std::make_shared<const FfmpegDecoder>();
  return decoder;
}

std::optional<int64_t> count_frames_without_decoding(int fd, const std::string& extension) {
  (void)ffmpeg_decoder();  // the libraries' log kept quiet
  NoSink sink;
  Input input{fd, sink};
  OpenInput in;
  if (open_input(input, extension, in)) return std::nullopt;
  return count_packet_frames(in, input);
}

}  // namespace kiv
