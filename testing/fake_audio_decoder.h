#pragma once
// A decoder that plays back scripted audio instead of decoding: each file
// holds a short key (its whole content), and the script for that key says
// which track, packets and failure the decoder reports. Unknown keys get the
// default script.

#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "waveform/decoder.h"

namespace kiv::testing {

struct FakeAudio {
  AudioTrack track{8000, 1};
  std::vector<std::vector<float>> packets;       // interleaved samples, one list per packet; a
                                                 // trailing incomplete frame is left out
  size_t repeat = 1;                             // the packets are played this many times
  std::optional<DecodeFailure> before_track;     // Probe, NoTrack, NoChannels or Decoder
  std::optional<DecodeFailure> after_packets;    // Decode, Reset or Read after the packets
  std::function<void(const std::string& key)> on_decode;  // runs first, may block or throw
};

// `frames` mono frames in packets of `packet` frames, sample j = value(j),
// in a container that declares its length exactly.
inline FakeAudio mono_audio(size_t frames, int sample_rate, const std::function<float(size_t)>& value,
                            size_t packet = 1024) {
  FakeAudio audio;
  audio.track = {sample_rate, 1, static_cast<int64_t>(frames)};
  for (size_t start = 0; start < frames; start += packet) {
    std::vector<float> samples;
    for (size_t j = start; j < std::min(frames, start + packet); ++j) samples.push_back(value(j));
    audio.packets.push_back(std::move(samples));
  }
  return audio;
}

class FakeAudioDecoder final : public AudioDecoder {
 public:
  void script(const std::string& key, FakeAudio audio) {
    std::lock_guard<std::mutex> hold(mutex_);
    scripts_[key] = std::move(audio);
  }
  void script_default(FakeAudio audio) { script("", std::move(audio)); }

  // The extension hints the decoder was given, in call order.
  std::vector<std::string> hints() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return hints_;
  }

  std::optional<DecodeFailure> decode(int fd, const std::string& extension,
                                      SampleSink& sink) const override {
    std::string key;
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) key.append(buf, static_cast<size_t>(n));
    FakeAudio audio;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      hints_.push_back(extension);
      auto it = scripts_.find(key);
      audio = it != scripts_.end() ? it->second : scripts_.at("");
    }
    if (audio.on_decode) audio.on_decode(key);
    if (audio.before_track) return audio.before_track;
    if (auto accepted = sink.begin(audio.track); !accepted)
      return DecodeFailure{DecodeFault::Sink, accepted.error()};
    // Whole frames of each packet, one plane per channel.
    const size_t channels = static_cast<size_t>(audio.track.channels);
    std::vector<std::vector<std::vector<float>>> planar;
    for (const auto& packet : audio.packets) {
      std::vector<std::vector<float>> planes(channels);
      for (size_t j = 0; j + channels <= packet.size(); j += channels)
        for (size_t k = 0; k < channels; ++k) planes[k].push_back(packet[j + k]);
      planar.push_back(std::move(planes));
    }
    std::vector<const float*> pointers(channels);
    for (size_t round = 0; round < audio.repeat; ++round) {
      for (const auto& planes : planar) {
        if (!sink.keep_going()) return DecodeFailure{DecodeFault::Stopped, {}};
        for (size_t k = 0; k < channels; ++k) pointers[k] = planes[k].data();
        sink.samples(pointers.data(), planes[0].size());
      }
    }
    return audio.after_packets;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, FakeAudio> scripts_{{"", FakeAudio{}}};
  mutable std::vector<std::string> hints_;
};

}  // namespace kiv::testing
