#pragma once
// Waveform tests through the same command table and dispatcher the page
// uses, on a database of their own, with the store's commands bound too and
// any decoder the test chooses.

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "core/command_table.h"
#include "core/json_text.h"
#include "store/commands.h"
#include "store/db.h"
#include "store/transcripts_table.h"
#include "testing/store_fixture.h"
#include "testing/temp_home.h"
#include "waveform/peak_commands.h"

namespace kiv::testing {

class WaveformFixture : public StoreFixture {
 protected:
  explicit WaveformFixture(std::shared_ptr<const AudioDecoder> decoder = ffmpeg_decoder())
      : StoreFixture([decoder](CommandBinder& binder) { bind_waveform_commands(binder, decoder); }) {}

  // The answer as the page receives it: compact JSON, or "error: " and the text.
  std::string answer_text(const std::string& name, json payload = json::object()) {
    auto result = call(name, std::move(payload));
    return result ? to_json_text(*result) : "error: " + result.error();
  }

  void insert_transcript(const std::string& id) {
    auto db = raw();
    ASSERT_TRUE(ensure_transcripts_table(db).ok());
    exec("INSERT INTO simple_transcripts (id, filename, status, created_at) VALUES ('" + id +
         "', 'court.trm', 'AUDIO_ONLY', '2024-05-01T09:00:00+00:00')");
  }
};

}  // namespace kiv::testing
