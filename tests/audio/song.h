// A tiny song for the audio tests, written straight to the card's ports: one
// sine voice on channel 0 keyed on and off on the player's 50 Hz timer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "platform/platform.h"

namespace test_song {

// A fresh OPL3 card at frame 0, the voice set up, the song's callback installed.
// release_rate 0 makes notes that never die away after key-off. With a
// log_path the card's register log starts before the first write.
void start(int release_rate = 10, const std::string& log_path = "");
void stop();
// Keys the voice off (what the player's stop does).
void key_off();
// Timer ticks the song has had.
unsigned ticks();

// Reads a sound file back with libsndfile: interleaved stereo samples.
struct Sound {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;
  size_t frames() const { return channels ? samples.size() / channels : 0; }
};
bool read_sound(const std::string& path, Sound* out);
std::vector<uint8_t> read_bytes(const std::string& path);

// A path for a scratch file, in a folder of this test process's own (so that
// test runs side by side never share a file).
std::string scratch(const std::string& name);

// The bytes from the first frame that is not silent on: SDL feeds a device
// silence until it is unpaused, and a song starts silent too.
std::vector<uint8_t> from_first_sound(const std::vector<uint8_t>& bytes);

// Root mean square of frames [from, to) of interleaved stereo.
double rms(const std::vector<int16_t>& stereo, size_t from, size_t to);

// A render into the file at `path` (a file sink of `format`).
struct FileRequest : audio::RenderRequest {
  std::string path;
  audio::FileFormat format = audio::FileFormat::wav;
};
audio::RenderResult render_file(const FileRequest& request, const audio::RenderHooks& hooks);

}  // namespace test_song
