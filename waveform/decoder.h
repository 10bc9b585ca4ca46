#pragma once
// The audio decoder behind the peak computations: it reads one open file,
// chooses its track and pushes every decoded packet into a SampleSink as
// 32-bit float samples, one plane per channel. Decoding and peak computation
// know only this interface, so tests replace the decoder to produce any
// failure.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace kiv {

// The chosen track, as the sink learns of it before the first packet.
struct AudioTrack {
  int sample_rate = 0;  // > 0
  int channels = 0;     // channels of the track's layout, > 0
  // The frame count the container declares or, when it declares none (or
  // only estimates it from the bit rate), the count its packets add up to;
  // 0 when neither is known. A guess: never a result.
  int64_t declared_frames = 0;
};

// Receives the decoded audio of one file.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  // The track is chosen and its decoder made; an error stops the decode
  // before any packet is decoded.
  virtual Result<void> begin(const AudioTrack& track) = 0;
  // One decoded packet: `frames` samples in each of the track's channels
  // (integer PCM mapped onto -1..1, floating-point audio unchanged).
  virtual void samples(const float* const* channels, size_t frames) = 0;
  // Asked before each packet and while the file is opened and read, also
  // while a read waits for data; false ends the decode with
  // DecodeFault::Stopped. Called on the decoding thread only.
  virtual bool keep_going() const { return true; }
};

enum class DecodeFault {
  Probe,      // no container format recognised
  NoTrack,    // no track carries a sample rate
  NoChannels, // the chosen track has no channel layout
  Decoder,    // no decoder could be made for the track
  Decode,     // a packet failed to decode
  Reset,      // the stream changed its parameters: the decoder must be reset
  Read,       // reading a packet failed (end of stream is no failure)
  Sink,       // SampleSink::begin refused; `message` is its error
  Stopped,    // SampleSink::keep_going said stop
};

struct DecodeFailure {
  DecodeFault fault;
  std::string message;  // the decoder's own wording, passed on after fixed prefixes
};

class AudioDecoder {
 public:
  virtual ~AudioDecoder() = default;
  // Decodes the first track with a sample rate of the open file `fd` (read
  // from its current position, not closed here) to its end. `extension` is
  // the file name's extension as a probing hint, empty for none. Must be
  // safe to call from several threads at once.
  virtual std::optional<DecodeFailure> decode(int fd, const std::string& extension,
                                              SampleSink& sink) const = 0;
};

// The FFmpeg decoder (libavformat, libavcodec, libswresample): probes with a
// 64 KiB read-ahead buffer, all container formats, the extension as a hint.
// The sink's keep_going is the library's interrupt callback and is looked at
// by every read, so a stop ends an open that waits for data as well. A
// regular file that declares no length is read twice: once to count its
// packets (count_frames_without_decoding), then to decode.
std::shared_ptr<const AudioDecoder> ffmpeg_decoder();

// The frames that the packets of the file's first track with a sample rate
// add up to, read from `fd`'s current position to the end without decoding,
// less the samples the packets mark for the decoder to drop (encoder delay
// and padding, priming); nullopt when the file cannot be probed or read, or
// a packet tells no duration.
std::optional<int64_t> count_frames_without_decoding(int fd, const std::string& extension);

}  // namespace kiv
