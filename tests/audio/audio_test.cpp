// The file render: lengths, the end of the music, the fade and the release,
// formats and rates, determinism, and the register log.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/audio.h"
#include "audio/sink.h"
#include "reglog/register_log.h"
#include "platform/platform.h"
#include "song.h"

namespace {

using audio::FileFormat;
using test_song::Sound;

// The unit of nearly every length below. Music, fade and tail lengths are counted in frames at the
// chip's rate even when the file is written at another; a frame is one left and one right sample,
// so sample vectors hold twice as many entries.
constexpr uint64_t kRate = audio::kChipRate;

std::string temp(const std::string& name) { return test_song::scratch(name); }

test_song::FileRequest request_for(const std::string& path, uint64_t music_frames) {
  test_song::FileRequest r;
  r.path = path;
  // The optional is dereferenced unchecked, so a path given here must end in an extension that
  // format_for_path knows.
  r.format = *audio::format_for_path(path);
  r.max_music_frames = music_frames;
  return r;
}

// Hooks for a song that has to be let go at the end of its music. `finished` stays unset, so with
// these hooks alone the music runs to max_music_frames; a test that wants an earlier end adds its
// own.
audio::RenderHooks releasing_hooks() {
  audio::RenderHooks h;
  h.release = [] {
    test_song::stop();
    test_song::key_off();
  };
  return h;
}

// The frame at which the n-th tick (from 1) of the song's timer runs.
uint64_t tick_frame(uint64_t n) { return (n * 23863 * kRate + 1193181 - 1) / 1193181; }

// Case does not matter, and just the last extension of the last path component counts:
// "dir.wav/song" has none, and "song.wav.txt" is a txt.
TEST(FormatTest, ExtensionsChooseTheFormat) {
  const struct {
    const char* path;
    std::optional<FileFormat> format;
  } cases[] = {
      {"out.wav", FileFormat::wav},   {"OUT.WAV", FileFormat::wav},   {"a/b.c/song.flac", FileFormat::flac},
      {"x.raw", FileFormat::raw},     {"song.MP3", FileFormat::mp3},  {"song", std::nullopt},
      {"a.ogg", FileFormat::ogg},     {"a.opus", FileFormat::opus},   {"song.aiff", std::nullopt},
      {"dir.wav/song", std::nullopt}, {"song.wav.txt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(audio::format_for_path(c.path), c.format) << c.path;
}

TEST(ResamplerTest, LengthAndLevelSurviveEachRate) {
  // One second of a 1 kHz tone, fed in odd-sized blocks.
  std::vector<int16_t> tone(kRate * 2);
  for (size_t i = 0; i < kRate; ++i) {
    // Both channels carry the same value. At amplitude 10000 the RMS is about 7071, so the 1 %
    // allowed below is some 71 steps.
    tone[2 * i] = tone[2 * i + 1] = static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * 1000.0 * i / kRate)));
  }
  const double in_rms = test_song::rms(tone, 0, kRate);
  // The lowest rate, 8000, can still carry 1 kHz, being well above twice the tone; a higher tone
  // might be filtered out there and fail the level check.
  for (int rate : {8000, 22050, 44100, 48000, 49716, 96000, 192000}) {
    audio::Resampler rs(audio::kChipRate, rate);
    ASSERT_TRUE(rs.error().empty()) << rs.error();
    std::vector<int16_t> out;
    for (size_t at = 0; at < kRate;) {
      // 1237 does not divide the second evenly: at 49716 frames there are 40 full blocks and a
      // last one of 236, so state must carry over between calls and a short block must work.
      const size_t n = std::min<size_t>(kRate - at, 1237);
      rs.process(tone.data() + at * 2, n, out);
      at += n;
    }
    // The frame count is taken after the flush, since frames the resampler still holds back belong
    // to the length.
    rs.flush(out);
    const size_t frames = out.size() / 2;
    EXPECT_NEAR(static_cast<double>(frames), rate, 1.0) << rate;
    // Away from the edges the tone keeps its level.
    EXPECT_NEAR(test_song::rms(out, frames / 10, frames * 9 / 10), in_rms, in_rms * 0.01) << rate;
    if (rate == audio::kChipRate) {
      // With equal rates the samples must pass through bit for bit, not merely at the same level.
      EXPECT_EQ(out, tone);
    }
  }
}

class RenderTest : public ::testing::Test {
 protected:
  // Each test begins with a running song. One that needs other settings stops it and starts again;
  // the release hook may have stopped it before TearDown does so once more.
  void SetUp() override { test_song::start(); }
  void TearDown() override { test_song::stop(); }
};

TEST_F(RenderTest, SameSongSameSettingsSameBytes) {
  for (const char* name : {"same.wav", "same.flac"}) {
    std::vector<uint8_t> first;
    for (int run = 0; run < 2; ++run) {
      // Restarted for each run, because the render before has moved the song on and its release
      // hook has stopped it.
      test_song::start();
      auto req = request_for(temp(name), 3 * kRate);
      req.fade_frames = kRate / 2;
      ASSERT_TRUE(test_song::render_file(req, releasing_hooks()).ok);
      const auto bytes = test_song::read_bytes(req.path);
      // Keeps two empty or header-only files from passing as equal.
      ASSERT_GT(bytes.size(), 1000u);
      if (run == 0)
        first = bytes;
      else
        EXPECT_EQ(bytes, first) << name;
    }
  }
}

TEST_F(RenderTest, SecondsGiveExactMusicThenTheRelease) {
  // The music ends while the third note sounds (keyed on at tick 50, off at 62).
  const uint64_t music = kRate + kRate / 4 + 123;
  // With a chip rate of 49716 the music is 49716 + 12429 + 123 = 62268 frames, and the 63rd tick
  // falls at 62641, so that tick cannot have run when the music ends.
  ASSERT_LT(music, tick_frame(63));
  auto req = request_for(temp("seconds.wav"), music);
  const auto result = test_song::render_file(req, releasing_hooks());
  ASSERT_TRUE(result.ok) << result.fault.what;
  EXPECT_EQ(result.music_frames, music);
  // The machine's clock counts from the start of the song and advances by exactly what is
  // rendered: no frame is run without being counted as music or tail.
  EXPECT_EQ(platform::machine().frames(), result.music_frames + result.tail_frames);
  // The release dies away well before the cap and ends in 100 ms of silence.
  EXPECT_GT(result.tail_frames, kRate / 10);
  EXPECT_LT(result.tail_frames, 2 * kRate);
  Sound s;
  ASSERT_TRUE(test_song::read_sound(req.path, &s));
  EXPECT_EQ(s.rate, audio::kChipRate);
  EXPECT_EQ(s.channels, 2);
  ASSERT_EQ(s.frames(), result.music_frames + result.tail_frames);
  EXPECT_EQ(s.frames(), result.output_frames);
  EXPECT_GT(test_song::rms(s.samples, 0, kRate), 1000.0);                    // the song is heard
  EXPECT_GT(test_song::rms(s.samples, music - kRate / 100, music), 1000.0);  // up to its end
  // Up to two steps of RMS still count as silence, so a small residue from the chip is accepted.
  EXPECT_LE(test_song::rms(s.samples, s.frames() - kRate / 10, s.frames()), 2.0);
}

// Music that runs to the frame limit, not to its own end, says so; music
// that ends by itself, or an exact length, does not.
TEST_F(RenderTest, ALimitReachedIsSaid) {
  auto req = request_for(temp("limit.raw"), kRate / 2);
  const auto capped = test_song::render_file(req, releasing_hooks());
  ASSERT_TRUE(capped.ok) << capped.fault.what;
  EXPECT_TRUE(capped.limit_reached);

  auto hooks = releasing_hooks();
  hooks.finished = [] { return test_song::ticks() >= 5; };
  const auto ended = test_song::render_file(request_for(temp("ended.raw"), 60 * kRate), hooks);
  ASSERT_TRUE(ended.ok) << ended.fault.what;
  EXPECT_FALSE(ended.limit_reached);

  // The same half-second request, now as an exact length: the release hook is still given, yet no
  // tail may be added to the output.
  req.exact_length = true;
  const auto exact = test_song::render_file(req, releasing_hooks());
  ASSERT_TRUE(exact.ok) << exact.fault.what;
  EXPECT_FALSE(exact.limit_reached);
  EXPECT_EQ(exact.output_frames, kRate / 2);
}

TEST_F(RenderTest, FinishedEndsTheMusicBetweenTwoTicks) {
  auto req = request_for(temp("finished.raw"), 60 * kRate);
  auto hooks = releasing_hooks();
  // The second condition holds the end back until the next tick is due. With the tick count alone,
  // the music could end anywhere after the 40th tick and the frame below would not be determined.
  hooks.finished = [] { return test_song::ticks() >= 40 && platform::machine().frames_to_next_timer() == 0; };
  const auto result = test_song::render_file(req, hooks);
  ASSERT_TRUE(result.ok) << result.fault.what;
  // Stopped as the 41st tick fell due, before it ran.
  EXPECT_EQ(result.music_frames, tick_frame(41));
  EXPECT_EQ(test_song::ticks(), 40u);
}

TEST_F(RenderTest, FadeReachesSilenceAtTheEndWithoutATail) {
  test_song::stop();
  test_song::start(0);  // notes that would never die away
  auto req = request_for(temp("fade.wav"), 3 * kRate);
  // The fade lies inside the music, over its last second: full level up to frame 2 * kRate,
  // silence at 3 * kRate, and a file no longer than asked.
  req.fade_frames = kRate;
  const auto result = test_song::render_file(req, audio::RenderHooks{});
  ASSERT_TRUE(result.ok) << result.fault.what;
  EXPECT_EQ(result.tail_frames, 0u);
  Sound s;
  ASSERT_TRUE(test_song::read_sound(req.path, &s));
  ASSERT_EQ(s.frames(), 3 * kRate);
  const double before = test_song::rms(s.samples, kRate, 2 * kRate);
  const double early = test_song::rms(s.samples, 2 * kRate, 2 * kRate + kRate / 10);
  const double late = test_song::rms(s.samples, 3 * kRate - kRate / 10, 3 * kRate);
  EXPECT_GT(before, 1000.0);
  // The bounds leave the curve open. A straight line, for example, averages about 0.95 over the
  // first tenth of the fade and has an RMS of about 0.06 over the last tenth.
  EXPECT_GT(early, before * 0.7);
  EXPECT_LT(late, before * 0.1);
  // The last frame's right sample, then its left: both channels must land on exact zero, or the
  // file would end in a click.
  EXPECT_EQ(s.samples[s.samples.size() - 1], 0);
  EXPECT_EQ(s.samples[s.samples.size() - 2], 0);
}

TEST_F(RenderTest, AReleaseThatNeverEndsIsCutAtTheCapFadedOut) {
  test_song::stop();
  test_song::start(0);
  auto req = request_for(temp("cap.wav"), kRate);
  // The notes do not decay, so waiting for silence would not end; this cap does. The last sample
  // must still be zero, which shows that the cut is faded.
  req.max_tail_frames = kRate / 2;
  const auto result = test_song::render_file(req, releasing_hooks());
  ASSERT_TRUE(result.ok) << result.fault.what;
  EXPECT_EQ(result.tail_frames, kRate / 2);
  Sound s;
  ASSERT_TRUE(test_song::read_sound(req.path, &s));
  EXPECT_GT(test_song::rms(s.samples, kRate, kRate + kRate / 10), 1000.0);  // still sounding after key-off
  EXPECT_EQ(s.samples.back(), 0);
}

TEST_F(RenderTest, RatesAndFormatsReadBackWithTheirLength) {
  const struct {
    const char* name;
    int rate;
  } cases[] = {{"r.wav", 44100}, {"r.flac", 48000}, {"r.flac", audio::kChipRate}, {"r.wav", 96000}};
  for (const auto& c : cases) {
    test_song::start();
    // Two seconds of chip frames whatever the output rate: at 44100 the file should hold 88200
    // frames, give or take one for rounding.
    auto req = request_for(temp(c.name), 2 * kRate);
    req.rate = c.rate;
    req.fade_frames = kRate / 4;
    const auto result = test_song::render_file(req, audio::RenderHooks{});
    ASSERT_TRUE(result.ok) << result.fault.what;
    Sound s;
    ASSERT_TRUE(test_song::read_sound(req.path, &s)) << c.name;
    EXPECT_EQ(s.rate, c.rate);
    EXPECT_EQ(s.frames(), result.output_frames);
    EXPECT_NEAR(static_cast<double>(s.frames()), 2.0 * c.rate, 1.0) << c.name << " " << c.rate;
    // From half a second to one second in, well before the fade begins at 1.75 seconds.
    EXPECT_GT(test_song::rms(s.samples, s.frames() / 4, s.frames() / 2), 1000.0);
  }
}

TEST_F(RenderTest, AFileThatCannotBeWrittenIsOneErrorAndNoFile) {
  auto req = request_for(temp("no/such/dir/out.wav"), kRate);
  const auto result = test_song::render_file(req, releasing_hooks());
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.fault.what.find("no/such/dir/out.wav"), std::string::npos) << result.fault.what;
  EXPECT_EQ(result.fault.what.find('\n'), std::string::npos);
  // Opened for reading, so the probe cannot itself create the file it looks for.
  std::FILE* f = std::fopen(req.path.c_str(), "r");
  EXPECT_EQ(f, nullptr);
  if (f) std::fclose(f);
}

TEST_F(RenderTest, TheRegisterLogPlaysBackToTheSameSound) {
  test_song::stop();
  const std::string log = temp("song.log");
  test_song::start(10, log);
  platform::machine().rest(100);  // a start-up wait before the music
  // Taken after the wait, since the log covers those frames and the render does not. The
  // comparison below skips this many frames of the replay.
  const uint64_t start = platform::machine().frames();
  auto req = request_for(temp("logged.raw"), 3 * kRate);
  const auto result = test_song::render_file(req, releasing_hooks());
  ASSERT_TRUE(result.ok) << result.fault.what;
  // The log has to be finished before it is read back.
  ASSERT_TRUE(platform::machine().finish_register_log());

  reglog::LogProgram program;
  base::Fault error;
  ASSERT_TRUE(reglog::read_log_file(log, &program, &error)) << error.what;
  const auto replay = reglog::render_log(program);
  const auto rendered = test_song::read_bytes(req.path);
  // The replay is counted in 16-bit samples, two a frame, and the raw file in bytes, four a frame
  // with no header.
  ASSERT_EQ(replay.size(), (start + result.output_frames) * 2);
  ASSERT_EQ(rendered.size(), result.output_frames * 4);
  EXPECT_EQ(std::memcmp(replay.data() + start * 2, rendered.data(), rendered.size()), 0);
}

// A sink that keeps what it is given, and fails the write it is told to.
class KeptSink : public audio::Sink {
 public:
  // `kept` and `discarded` belong to the test and must outlive the sink; they let a test see the
  // results after the sink has been moved into another. `fail_at` counts writes from 0, so 3 lets
  // three through and fails the fourth, and -1 matches none.
  explicit KeptSink(std::vector<int16_t>* kept, int fail_at = -1, bool* discarded = nullptr)
      : kept_(kept), fail_at_(fail_at), discarded_(discarded) {}
  const std::string& name() const override { return name_; }
  bool open(int rate, base::Fault*) override {
    rate_ = rate;
    return true;
  }
  int rate() const override { return rate_; }
  bool write(const int16_t* stereo, size_t frames, base::Fault* fault) override {
    // One write alone fails. Later ones would be kept again, so a caller that carries on after the
    // failure shows up as too much data.
    if (writes_++ == fail_at_) {
      failed_ = true;
      return base::fail(fault, audio::write_fault(name_, "the disk is full"));
    }
    kept_->insert(kept_->end(), stereo, stereo + 2 * frames);
    return true;
  }
  // After a failed write the close reports a different fault, so a caller that lets it replace the
  // first one is caught.
  bool close(base::Fault* fault) override { return !failed_ || base::fail(fault, {"closed after a failure"}); }
  void discard() override {
    if (discarded_) *discarded_ = true;
  }

 private:
  std::string name_ = "kept";
  int rate_ = 0;
  bool failed_ = false;
  std::vector<int16_t>* kept_;
  int writes_ = 0;
  int fail_at_;
  bool* discarded_;
};

// The same noise for each call, from a fixed seed. The 32-bit product wraps, and the shift leaves
// 14 bits, so samples run from 0 to 16383; the first is 3912. Such uneven data makes a lost,
// repeated or swapped block visible.
std::vector<int16_t> noise(size_t frames) {
  std::vector<int16_t> v(2 * frames);
  uint32_t n = 7;
  for (auto& s : v) s = static_cast<int16_t>((n = n * 1664525 + 1013904223) >> 18);
  return v;
}

// A sink that fails in the middle of a render: the render ends there with the
// sink's own fault, the first one, and the sink is told to discard itself.
TEST_F(RenderTest, ASinkThatFailsEndsTheRenderWithItsFaultAndIsDiscarded) {
  std::vector<int16_t> kept;
  bool discarded = false;
  KeptSink sink(&kept, 3, &discarded);
  // The path goes unused, because the render writes to the sink it is handed.
  auto req = request_for(temp("unused.raw"), 3 * kRate);
  const auto result = audio::render(platform::machine(), req, releasing_hooks(), sink);
  EXPECT_FALSE(result.ok);
  // The fault line puts the program's name before the write's own message; the text from the
  // sink's close must not appear.
  EXPECT_EQ(base::fault_line(result.fault), "vozivezivu: cannot write kept: the disk is full");
  EXPECT_TRUE(discarded);
  EXPECT_FALSE(kept.empty());          // the writes before it
  EXPECT_LT(kept.size(), 2u * kRate);  // and nothing after
}

TEST(EncodingThreadTest, EveryFrameArrivesInOrderWhateverTheBlocks) {
  const auto sound = noise(100000);
  std::vector<int16_t> kept;
  auto sink = audio::encoding_thread(std::make_unique<KeptSink>(&kept));
  ASSERT_TRUE(sink->open(48000, nullptr));
  size_t at = 0;
  // Block sizes jump about between 1 and 4093: 1, 4, 13, 40, 121, 364, 1093, 3280, 1655 and so on.
  // None is zero, so the loop always advances, and the last block is trimmed to what is left.
  for (size_t n = 1; at < sound.size() / 2; n = n * 3 % 4093 + 1) {
    const size_t frames = std::min(n, sound.size() / 2 - at);
    ASSERT_TRUE(sink->write(sound.data() + 2 * at, frames, nullptr));
    at += frames;
  }
  ASSERT_TRUE(sink->close(nullptr));
  // Compared after the close, when the thread has handed over its queued blocks; before that, it
  // could still be writing to `kept`.
  EXPECT_EQ(kept, sound);
}

TEST(EncodingThreadTest, AFailedWriteIsSeenLaterWithItsErrorAndTheFileCanGo) {
  const auto sound = noise(1000);
  std::vector<int16_t> kept;
  bool discarded = false;
  auto sink = audio::encoding_thread(std::make_unique<KeptSink>(&kept, 3, &discarded));
  ASSERT_TRUE(sink->open(48000, nullptr));
  bool refused = false;
  // The queue is bounded and the thread has stopped: the render is told
  // within a few blocks, and so is the close, with the write's own fault.
  base::Fault fault;
  // The inner sink fails on its fourth block, but the caller may learn of it some writes later, so
  // the loop waits for a refusal rather than expecting one at a fixed count. The limit of 1000
  // ends the test if none comes.
  for (int i = 0; i < 1000 && !refused; ++i) refused = !sink->write(sound.data(), 1000, &fault);
  EXPECT_TRUE(refused);
  EXPECT_EQ(fault.what, "cannot write kept: the disk is full");
  // Cleared so that the text left by the refused write cannot satisfy the check on the close.
  fault = {};
  EXPECT_FALSE(sink->close(&fault));
  EXPECT_EQ(fault.cause, "the disk is full");
  EXPECT_FALSE(kept.empty());  // the blocks before the failure, none after
  // Less than 100 blocks of 2000 samples, far below the 1000 attempts; three blocks, 6000 samples,
  // are what the inner sink accepts before it fails.
  EXPECT_LT(kept.size(), 100u * sound.size());
  // Discarding must still reach the inner sink after a close that failed.
  sink->discard();
  EXPECT_TRUE(discarded);
}

TEST(EncodingThreadTest, ACompressedFileIsTheSameBytesAsEncodedInline) {
  const auto sound = noise(3 * 48000);
  // FLAC alone: the Ogg serial numbers and the MP3 encoder's tag differ from
  // one run to the next whatever the thread.
  for (const char* name : {"inline.flac"}) {
    const FileFormat format = *audio::format_for_path(name);
    const std::string direct = temp(std::string("direct-") + name), threaded = temp(std::string("threaded-") + name);
    {
      audio::SoundFile file;
      ASSERT_TRUE(file.open(direct, format, 48000, "", "", false));
      // 144000 frames make exactly 30 blocks of 4800. Another length would need a shorter last
      // block, as this loop does not trim it and would read past the end.
      for (size_t at = 0; at < sound.size(); at += 2 * 4800) ASSERT_TRUE(file.write(sound.data() + at, 4800));
      ASSERT_TRUE(file.close());
    }
    auto sink = audio::file_sink(threaded, format);
    ASSERT_TRUE(sink->open(48000, nullptr));
    for (size_t at = 0; at < sound.size(); at += 2 * 4800) ASSERT_TRUE(sink->write(sound.data() + at, 4800, nullptr));
    ASSERT_TRUE(sink->close(nullptr));
    const auto a = test_song::read_bytes(direct), b = test_song::read_bytes(threaded);
    ASSERT_GT(a.size(), 1000u) << name;
    EXPECT_EQ(a, b) << name;
  }
}

}  // namespace
