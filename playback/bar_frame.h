// What one display frame shows of the music's bars, whichever display draws
// it (the window, the terminal): one record per channel or FM voice, in the
// columns of the 320x200 picture. The bars' owners (the module visualiser's
// ChannelBars, the MIDI song's VoiceBars) make one per frame, with the glide
// and decay of the bars already applied, so every display moves them alike.
#pragma once

namespace playback {

struct BarFrame {
  static constexpr int kMaxBars = 18;  // FM voices of two OPL2s or an OPL3
  struct Bar {
    int marker = 0;  // the frequency (module) or pitch (MIDI) marker's column
    int freq = 0;    // the red frequency bar's length in columns, from column 0
    int level = 0;   // the grey volume bar's last column (0-64)
  };
  int count = 0;  // bars in use: 9 (a module, a MIDI song on one OPL2) or 18
  Bar bar[kMaxBars];
};

}  // namespace playback
