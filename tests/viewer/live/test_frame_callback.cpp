/*
 * Runs the live-frame callbacks on small synthetic frames and checks the corrections, counters,
 * notices, preview hand-off and callback registration. A test sets switches and publishes tables
 * in a LiveFrameState, passes a buffer to ProcessCameraFrame or SnapshotFrameCallback, and reads
 * the result from that same buffer, because frames are corrected in place. The layout, plain or
 * with a border, is recognised by the byte length, so the frame size must be set before a frame is
 * processed. Expected values are worked out by hand or, in the randomised test, by running the
 * separate stages in order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "FakeLiveBinding.h"
#include "viewer/camera/Unitframecallback.h"
#include "viewer/still/Unitrawlut.h"

namespace {

// A plain frame has 16 * 8 = 128 bytes and a bordered one 24 * 16 = 384, with 4 border samples on
// each side. The two lengths must differ, since the length tells the layouts apart.
constexpr int W = 16;
constexpr int H = 8;
constexpr int BW = W + 8;
constexpr int BH = H + 8;

using Frame = std::vector<BYTE>;

// Wires one LiveFrameState to the fixture's own members through pointers and lambdas that capture
// this, so a test sees what the callback reports as plain counters and lists. Averaging and black
// or shading corrections stay as the state's defaults have them until a test switches them on.
class FrameCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.RawLuts = &luts;
    state.SetFrameSize(W, H);
    state.RawPreviewBuffer = preview.data();
    state.RawPreviewBufferSize = preview.size();
    state.PreviewPending = &pending;
    // Plays the receiver of the signal: pending goes to 1 and stays there until the test clears
    // it, which is how a test holds the preview busy.
    state.SignalPreview = [this] {
      ++signals;
      pending.store(1);
    };
    state.PostNotice = [this](CorrectionNotice n) { notices.push_back(n); };
    state.PostHeartbeat = [this] { ++heartbeats; };
  }

  // The frame is input and output at once; a test that needs the original must copy it first.
  void Process(Frame& f) { ProcessCameraFrame(&state, f.data(), ULONG(f.size())); }

  static Frame Plain(BYTE value) { return Frame(std::size_t(W) * H, value); }
  static Frame Bordered(BYTE value) { return Frame(std::size_t(BW) * BH, value); }
  // Image sample (x, y) of a bordered frame.
  static BYTE& At(Frame& f, int x, int y) { return f[std::size_t(y + 4) * BW + x + 4]; }

  // A published table holding the given plain W x H bytes.
  void PublishTable(const Frame& table, ULONG mean) {
    // The mean travels with the table: 0 means that it holds no gains, as for a black frame.
    auto data = MakeCorrectionData(mean);
    std::copy(table.begin(), table.end(), data->table.get());
    // The table is filled before it is handed over, because frames may use it from the moment it
    // is published.
    state.PublishCorrection(std::move(data));
  }

  LiveFrameState state;
  RawLutPublisher luts;  // none published: frames pass the tables unchanged
  // The state holds a raw pointer to these 128 bytes, so the vector must not be resized or
  // replaced during a test.
  Frame preview = Frame(std::size_t(W) * H, 0);
  std::atomic<int> pending{0};
  int signals = 0;
  int heartbeats = 0;
  std::vector<CorrectionNotice> notices;
};

// The parts share one fixture, so the counters are cumulative: 0 after the paused plain frame, 1
// after the bordered one, and still 1 at the end.
TEST_F(FrameCallbackTest, EntryTestPausedPlayingAndForeignSizes) {
  state.EnableBlackFrameCompensation = true;
  PublishTable(Plain(10), 0);

  state.FrameProcessingPaused = true;
  Frame plain = Plain(50);
  Process(plain);
  EXPECT_EQ(plain, Plain(50)) << "a paused plain frame is left alone";
  EXPECT_EQ(state.ReceivedFrameCount.load(), 0);

  Frame bordered = Bordered(50);
  Process(bordered);
  // The image sample loses the table's 10, 50 - 10 = 40, while the border keeps its 50.
  EXPECT_EQ(At(bordered, 0, 0), 40) << "bordered frames are processed while paused";
  EXPECT_EQ(bordered[0], 50) << "the border is not subtracted";
  EXPECT_EQ(state.ReceivedFrameCount.load(), 1);

  state.FrameProcessingPaused = false;
  // Playing video holds plain frames back in the same way as the pause, and they are not counted
  // either.
  state.VideoPlaying = true;
  plain = Plain(50);
  Process(plain);
  EXPECT_EQ(plain, Plain(50));
  EXPECT_EQ(state.ReceivedFrameCount.load(), 1);
  // Cleared so that in the loop below nothing but the length can keep a frame from being
  // processed.
  state.VideoPlaying = false;

  // Lengths of neither layout, shorter and longer: untouched, not counted.
  for (std::size_t length : {std::size_t(W) * H - 1, std::size_t(W) * H + 1,
                             std::size_t(BW) * BH - 1, std::size_t(BW) * BH + 8}) {
    // The lengths are 127, 129, 383 and 392, close to the accepted 128 and 384.
    Frame odd(length, 50);
    state.BlackFrameRequest = true;
    Process(odd);
    EXPECT_EQ(odd, Frame(length, 50)) << length;
    EXPECT_TRUE(state.BlackFrameRequest.load()) << "the request waits for a real frame";
  }
  EXPECT_EQ(state.ReceivedFrameCount.load(), 1);
  // The heartbeat goes with the one accepted frame; refused frames send none.
  EXPECT_EQ(heartbeats, 1);
}

// A black level above the sample must give 0: 10 - 200 kept in a byte would wrap round to 66.
TEST_F(FrameCallbackTest, BlackSubtractionSaturates) {
  struct Case {
    BYTE black, sample, expected;
  };
  for (const Case c :
       {Case{10, 10, 0}, Case{9, 10, 1}, Case{0, 10, 10}, Case{200, 10, 0}, Case{0, 255, 255}}) {
    Frame black = Plain(c.black);
    Frame frame = Plain(c.sample);
    // The last two arguments are the border's total width and height, 0 for a plain frame and 8
    // for a bordered one.
    SubtractBlackFrame(frame.data(), W, H, black.data(), 0, 0);
    EXPECT_EQ(frame, Plain(c.expected)) << int(c.black) << " from " << int(c.sample);
  }
}

TEST_F(FrameCallbackTest, BlackFrameCaptureIsSubtractedAndKeepsTheMean) {
  PublishTable(Plain(128), 100);  // an earlier gain table
  state.EnableBlackFrameCompensation = true;
  state.PlaySound = true;
  state.BlackFrameRequest = true;

  Frame dark(std::size_t(W) * H);
  // The values run from 0 to 12 and repeat every 13 samples, out of step with the rows of 16, so a
  // shifted or wrongly strided copy shows up.
  for (std::size_t i = 0; i < dark.size(); ++i) dark[i] = BYTE(i % 13);
  // Copied before Process, which overwrites dark.
  const Frame captured = dark;
  Process(dark);
  EXPECT_FALSE(state.BlackFrameRequest.load());
  EXPECT_EQ(dark, Plain(0)) << "the captured frame is itself subtracted";
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], CorrectionNotice::BlackFrame);
  EXPECT_STREQ(CorrectionNoticeText(notices[0]), "Black Frame has now been captured...");
  // PlaySound is on, so the capture also asks for the sound.
  EXPECT_EQ(state.GrabSoundRequest.load(), 1);
  const auto table = state.Correction();
  EXPECT_TRUE(std::equal(captured.begin(), captured.end(), table->table.get()));
  EXPECT_EQ(table->mean, 100u) << "a black-frame capture leaves the mean";

  Frame next = Plain(10);
  Process(next);
  // A captured 3 leaves 10 - 3 = 7, and a captured 12 leaves 0.
  for (std::size_t i = 0; i < next.size(); ++i)
    EXPECT_EQ(next[i], captured[i] < 10 ? 10 - captured[i] : 0) << i;
}

// The table is indexed by image width, not buffer width: entry 17 belongs to image sample (1, 1)
// because its rows hold 16 entries, although the buffer's rows hold 24.
TEST_F(FrameCallbackTest, BorderedFramesUseTheirImageArea) {
  Frame table = Plain(0);
  table[0] = 5;                   // image (0, 0)
  table[std::size_t(W) + 1] = 7;  // image (1, 1)
  PublishTable(table, 0);
  state.EnableBlackFrameCompensation = true;
  Frame f = Bordered(20);
  Process(f);
  EXPECT_EQ(At(f, 0, 0), 15);
  EXPECT_EQ(At(f, 1, 1), 13);
  EXPECT_EQ(At(f, 2, 0), 20);
  // Sample (3, 3) touches the image's corner diagonally and the next one checked starts the last
  // row, so a wrong offset on either side would change one of them or the image samples above.
  EXPECT_EQ(f[3 * BW + 3], 20) << "border";
  EXPECT_EQ(f[std::size_t(BW) * (BH - 1)], 20) << "border";
}

TEST_F(FrameCallbackTest, ShadingGainsFromMeanAndSample) {
  // Half the samples 80, half 120: mean 100, gains 160 and 106.
  Frame shading(std::size_t(W) * H);
  // A gain is mean * 128 / sample, rounded down, so 128 means unchanged: 100 * 128 / 80 = 160 and
  // 100 * 128 / 120 = 106.
  for (std::size_t i = 0; i < shading.size(); ++i) shading[i] = i % 2 ? 120 : 80;
  // Both requests are served by the same frame, and their notices come in a fixed order, shading
  // first.
  state.ShadingCaptureRequest = true;
  state.SensorCorrectionRequest = true;
  Process(shading);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], CorrectionNotice::ShadingFrame);
  EXPECT_EQ(notices[1], CorrectionNotice::SensorCorrection);
  EXPECT_FALSE(state.ShadingCaptureRequest.load());
  EXPECT_FALSE(state.SensorCorrectionRequest.load());
  auto table = state.Correction();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->mean, 100u);
  EXPECT_EQ(table->table[0], 160);
  EXPECT_EQ(table->table[1], 106);

  // Switched on after the capture. A live 80 becomes 80 * 160 / 128 = 100 at the even samples and
  // 80 * 106 / 128 = 66 at the odd ones, which evens out the shading frame's pattern.
  state.EnableShadingCorrection = true;
  Frame live = Plain(80);
  Process(live);
  EXPECT_EQ(live[0], 100) << "80 with gain 160";
  EXPECT_EQ(live[1], 66) << "80 with gain 106";

  // The gains stay published; this switch decides only whether plain frames get them.
  state.ShadeCorrectLiveFrames = false;
  live = Plain(80);
  Process(live);
  EXPECT_EQ(live, Plain(80)) << "plain frames only with ShadeCorrectLiveFrames";
  Frame bordered = Bordered(80);
  Process(bordered);
  EXPECT_EQ(At(bordered, 0, 0), 100) << "bordered frames always";
}

TEST_F(FrameCallbackTest, ShadingClampsAndZeroSamples) {
  // Samples 64 / 136 (mean 100) give gain 200; 40 / 160 give 320, clamped to 255.
  Frame shading(std::size_t(W) * H);
  // 100 * 128 / 64 = 200, still below the limit of a byte.
  for (std::size_t i = 0; i < shading.size(); ++i) shading[i] = i % 2 ? 136 : 64;
  state.ShadingCaptureRequest = true;
  Process(shading);
  EXPECT_EQ(state.Correction()->table[0], 200);

  Frame frame = Plain(250);
  // 250 * 200 / 128 is 390, so the result is held at 255. The last two arguments are the bits per
  // sample and the mean.
  ApplyShadingCorrection(frame.data(), W, H, state.Correction()->table.get(), 0, 0, 8, 100);
  EXPECT_EQ(frame[0], 255) << "250 with gain 200";

  for (std::size_t i = 0; i < shading.size(); ++i) shading[i] = i % 2 ? 160 : 40;
  state.ShadingCaptureRequest = true;
  Process(shading);
  EXPECT_EQ(state.Correction()->table[0], 255) << "a gain above 255 clamps";

  // A 0 sample becomes 1 in the frame and adds 0 to the mean: 0 / 200 gives 100.
  for (std::size_t i = 0; i < shading.size(); ++i) shading[i] = i % 2 ? 200 : 0;
  state.ShadingCaptureRequest = true;
  Process(shading);
  EXPECT_EQ(shading[0], 1);
  EXPECT_EQ(state.Correction()->mean, 100u);
  // The sample raised to 1 keeps the division valid: 100 * 128 / 1 = 12800, clamped to 255. Its
  // neighbour gets 100 * 128 / 200 = 64, half of the neutral gain.
  EXPECT_EQ(state.Correction()->table[0], 255);
  EXPECT_EQ(state.Correction()->table[1], 64);

  // Without a gain table nothing changes.
  Frame untouched = Plain(90);
  // The table still holds gains from the last capture, but a mean of 0 marks it as having none, so
  // the call returns false and leaves the frame alone.
  EXPECT_FALSE(
      ApplyShadingCorrection(untouched.data(), W, H, state.Correction()->table.get(), 0, 0, 8, 0));
  EXPECT_EQ(untouched, Plain(90));
}

// The average is (old * (n - 1) + sample) / n in whole numbers, so it stops short of a constant
// input. With n = 32 and samples of 100, 68 still moves up to 69, but 69 gives 2239 / 32 = 69 and
// stays; with n = 2 it stops at 99.
TEST_F(FrameCallbackTest, RunningAverageSettles) {
  struct Case {
    int frames;
    BYTE settles;
  };
  for (const Case c : {Case{32, 69}, Case{2, 99}}) {
    // The accumulator lives in the state, so each case needs a new one to start from 0.
    LiveFrameState fresh;
    fresh.RawLuts = &luts;
    fresh.SetFrameSize(W, H);
    fresh.FrameAverageCount = c.frames;
    Frame f;
    BYTE previous = 0;
    for (int n = 0; n < 400; ++n) {
      // Refilled for every frame, because the last call left the average in the buffer. With n =
      // 32 the output reaches 69 after 49 frames, so 400 leaves ample room.
      f = Plain(100);
      ProcessCameraFrame(&fresh, f.data(), ULONG(f.size()));
      EXPECT_GE(f[0], previous) << "the output rises";
      previous = f[0];
    }
    EXPECT_EQ(f, Plain(c.settles)) << c.frames;
  }
}

TEST_F(FrameCallbackTest, AveragingRestartsFromTheOldAccumulator) {
  state.FrameAverageCount = 2;
  // Rises 100, 150, 175 and so on, and stands at 199 from the ninth frame.
  for (int n = 0; n < 20; ++n) {
    Frame f = Plain(200);
    Process(f);
  }
  // A count of 1 turns averaging off: this frame of zeros is neither averaged nor stored in the
  // accumulator. Had it been stored, the last frame would give 0 instead of 99.
  state.FrameAverageCount = 1;
  Frame off = Plain(0);
  Process(off);
  EXPECT_EQ(off, Plain(0));
  state.FrameAverageCount = 2;
  Frame on = Plain(0);
  Process(on);
  EXPECT_EQ(on[0], 99) << "(199 + 0) / 2 from the kept accumulator";
}

// Tries all 65536 pairs of old average and sample for each frame count, laid out so that index a *
// 256 + s holds one pair. The results must equal whole-number division exactly, since being off by
// one would move the level at which an average settles.
TEST(RunningAverage, ReciprocalMatchesDivision) {
  std::vector<BYTE> acc(256 * 256), data(256 * 256);
  for (int frames : {2, 3, 4, 7, 8, 10, 16, 31, 32, 100, 128, 255, 256, 257, 1000}) {
    // Both buffers are filled again for each count, because the averaging overwrites both with its
    // result.
    for (int a = 0; a < 256; ++a)
      for (int s = 0; s < 256; ++s) {
        acc[std::size_t(a) * 256 + s] = BYTE(a);
        data[std::size_t(a) * 256 + s] = BYTE(s);
      }
    AverageFrameSamples(data.data(), acc.data(), data.size(), frames);
    for (int a = 0; a < 256; ++a)
      for (int s = 0; s < 256; ++s) {
        // For example, 3 frames with a = 255 and s = 0 give 510 / 3 = 170.
        const int expected = (a * (frames - 1) + s) / frames;
        const std::size_t i = std::size_t(a) * 256 + s;
        ASSERT_EQ(data[i], expected) << frames << " " << a << " " << s;
        ASSERT_EQ(acc[i], expected);
      }
  }
}

// The callback's corrections against the separate stages in their order
// (black subtraction, gain-table capture, shading, running average, lookup
// tables, tag), on random frames of random sizes and layouts, with each
// correction randomly on or off, random gain tables and lookup tables, and
// several frames in a row so that the running average carries over.
TEST(FrameCallbackStages, CorrectionsMatchTheStagesInOrder) {
  // The fixed seed makes a failing trial repeatable with the same standard library. All choices
  // come from this one sequence, so adding or moving a pick changes every later trial.
  std::mt19937 rng(20261217);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int averages[] = {1, 2, 3, 4, 5, 8, 16, 32, 100, 256, 300};
  // One state serves all trials, so whatever a trial depends on must be set again at its start.
  auto state = std::make_unique<LiveFrameState>();
  for (int trial = 0; trial < 40; ++trial) {
    const int w = pick(1, 90), h = pick(1, 12);
    const bool bordered = pick(0, 1) == 1;
    const int b = bordered ? 8 : 0;
    const int bw = w + b, bh = h + b;
    const std::size_t length = std::size_t(bw) * bh, image = std::size_t(w) * h;

    // Lives for one trial, so the state's pointer is renewed before the trial's first frame.
    RawLutPublisher luts;
    state->RawLuts = &luts;
    // Clears what the last trial averaged, to match the zeroed accumulator of the reference below.
    std::fill_n(state->FrameAverageBuffer.begin(), length, BYTE(0));
    state->SetFrameSize(w, h);
    const bool black = pick(0, 2) > 0, shade = pick(0, 2) > 0;
    // Black subtraction can be asked for by either of two switches. When black is set exactly one
    // of them is on, and the expected result is the same for both.
    state->EnableBlackFrameCompensation = black && pick(0, 1);
    state->BlackFrameCompSnapshot = black && !state->EnableBlackFrameCompensation;
    state->EnableShadingCorrection = shade;
    state->ShadeCorrectLiveFrames = pick(0, 3) > 0;
    const int frames = averages[pick(0, 10)];
    state->FrameAverageCount = frames;
    std::shared_ptr<RawLutSet> set;
    // In one trial out of four, on average, nothing is published and the samples must pass the
    // tables unchanged.
    if (pick(0, 3) > 0) {
      set = MakeRawLutSet(0.3 + pick(0, 30) * 0.1, 0.5 + pick(0, 20) * 0.1, pick(-40, 40),
                          0.5 + pick(0, 10) * 0.1, 0.5 + pick(0, 10) * 0.1,
                          0.5 + pick(0, 10) * 0.1);
      luts.Publish(set);
    }
    // One table, black frame or gains as the switches use it; mean 0 = no gains.
    std::vector<BYTE> table(image);
    // Mostly middling values, with about a quarter drawn from the whole byte range so that 0 and
    // 255 turn up too.
    for (BYTE& v : table) v = BYTE(pick(0, 3) == 0 ? pick(0, 255) : pick(60, 200));
    ULONG mean = pick(0, 3) == 0 ? 0 : ULONG(pick(1, 255));
    if (black || shade) {  // else the last trial's table, unused
      auto data = MakeCorrectionData(mean);
      std::copy(table.begin(), table.end(), data->table.get());
      state->PublishCorrection(std::move(data));
    }
    // The reference's own running average; it is kept over the four frames of the trial, as the
    // state keeps its own.
    std::vector<BYTE> accumulator(length, 0);

    for (int n = 0; n < 4; ++n) {
      Frame f(length);
      for (BYTE& v : f) v = BYTE(pick(0, 3) == 0 ? pick(0, 255) : pick(20, 120));
      const bool capture = pick(0, 9) == 0;
      if (capture) state->ShadingCaptureRequest = true;

      Frame expected = f;
      BYTE* e = expected.data();
      // Read before any correction, because the tag sits in the lowest bits of the last samples
      // and the later stages change them.
      const int tag = bordered ? ReadFrameTag(e, bw, bh, 8, false) : 0;
      // The table used here may hold gains: after a capture earlier in the trial, table and mean
      // are the captured ones, for the subtraction as well.
      if (black) SubtractBlackFrame(e, w, h, table.data(), b, b);
      if (capture) {
        std::uint64_t sum = 0;
        // The mean covers the whole buffer, border included, and counts a 0 as 0. Only then is the
        // sample raised to 1, so that the division below never meets a zero.
        for (BYTE& v : expected) {
          sum += v;
          if (v == 0) v = 1;
        }
        mean = ULONG(sum / length);
        // Gains are taken from the first w * h samples in memory order, so in a bordered frame
        // entry k comes from buffer sample k and not from the k-th image sample.
        for (std::size_t k = 0; k < image; ++k)
          table[k] = BYTE(std::min<std::uint64_t>(std::uint64_t(mean) * 128 / e[k], 255));
      }
      // Uses the gains captured just above when this frame was the capture, so a shading frame is
      // corrected by its own table.
      if (shade && (bordered || state->ShadeCorrectLiveFrames))
        ApplyShadingCorrection(e, w, h, table.data(), b, b, 8, mean);
      // Runs over the border too, unlike the two corrections before it.
      if (frames > 1) AverageFrameSamples(e, accumulator.data(), length, frames);
      if (set)
        for (int y = 0; y < bh; ++y)
          for (int x = 0; x < bw; ++x) {
            BYTE& v = e[std::size_t(y) * bw + x];
            // The table follows the position in the buffer: even rows alternate green and red, odd
            // rows blue and green.
            const auto& t = (y & 1) ? ((x & 1) ? set->green : set->blue)
                                    : ((x & 1) ? set->red : set->green);
            v = BYTE(t[v]);
          }
      // Comes last, so that the averaging and the tables cannot spoil the tag.
      if (bordered) WriteFrameTag(e, bw, bh, false, tag);

      ProcessCameraFrame(state.get(), f.data(), ULONG(f.size()));
      ASSERT_EQ(f, expected) << "trial " << trial << " frame " << n << ": " << w << " x " << h
                             << (bordered ? " bordered" : " plain") << " black " << black
                             << " shade " << shade << " average " << frames << " tables "
                             << bool(set) << " capture " << capture;
      if (capture) {
        // Without a capture the published table is still the one from the start of the trial, so
        // it is compared only here.
        const auto published = state->Correction();
        EXPECT_EQ(published->mean, mean);
        EXPECT_TRUE(std::equal(table.begin(), table.end(), published->table.get()));
      }
    }
  }
}

// The tag is one byte spread over the lowest bits of the last 8 samples, highest bit first. 0xA5
// is 10100101, so the first of them turns from 0x10 into 0x11 and the second stays 0x10.
TEST(FrameTag, ReadWriteAndSampleSizes) {
  Frame f(std::size_t(BW) * BH, 0x10);
  WriteFrameTag(f.data(), BW, BH, false, 0xA5);
  EXPECT_EQ(ReadFrameTag(f.data(), BW, BH, 8, false), 0xA5);
  EXPECT_EQ(f[f.size() - 8], 0x11) << "bit 7 first";
  EXPECT_EQ(f[f.size() - 7], 0x10);
  // The same buffer given as one run of samples, its length in place of the width and a height of
  // 0, ends in the same 8 samples.
  EXPECT_EQ(ReadFrameTag(f.data(), int(f.size()), 0, 8, true), 0xA5);
  EXPECT_EQ(ReadFrameTag(f.data(), BW, BH, 12, false), 0);

  // 16-bit samples: the lowest bit of each of the last 8 samples.
  std::vector<BYTE> wide(2 * 20, 0);
  // Samples 12 to 19 are the last eight of 20, and the bit goes into the first byte of each pair.
  // The added 0x40 shows that the other bits are ignored.
  for (int i = 0; i < 8; ++i) wide[2 * (12 + i)] = BYTE((0x3C >> (7 - i)) & 1) | 0x40;
  EXPECT_EQ(ReadFrameTag(wide.data(), 20, 1, 16, false), 0x3C);
  EXPECT_EQ(ReadFrameTag(wide.data(), 7, 1, 8, false), 0) << "fewer than 8 samples";
}

TEST_F(FrameCallbackTest, TagSurvivesAveragingAndTables) {
  luts.Publish(MakeRawLutSet(2.0, 1.0, 0, 1.0, 1.0, 1.0));
  state.FrameAverageCount = 4;
  for (int n = 0; n < 5; ++n) {
    // All samples start at 101, so without the tag being put back the averaging from a zero
    // accumulator would already spoil it: the first frame averages to 101 / 4 = 25.
    Frame f = Bordered(101);
    WriteFrameTag(f.data(), BW, BH, false, 0xA5);
    Process(f);
    EXPECT_EQ(ReadFrameTag(f.data(), BW, BH, 8, false), 0xA5) << n;
    EXPECT_NE(At(f, 3, 3), 101) << "the image was changed";
  }
}

TEST_F(FrameCallbackTest, TablesMapWithTheLayoutsSize) {
  // The last three arguments are the factors for red, green and blue. The expected values lie one
  // below the plain products: 99, 199 and 49 for 100, 200 and 50.
  luts.Publish(MakeRawLutSet(1.0, 1.0, 0, 2.0, 1.0, 0.5));
  Frame plain = Plain(100);
  Process(plain);
  EXPECT_EQ(plain[0], 99) << "green";
  EXPECT_EQ(plain[1], 199) << "red, factor 2";
  EXPECT_EQ(plain[W], 49) << "blue, factor 0.5";
  Frame bordered = Bordered(100);
  Process(bordered);
  // Sites counted from the buffer's first sample: (4, 4) is green, (5, 4) red.
  EXPECT_EQ(At(bordered, 0, 0), 99);
  // The border of 4 is even, so an image sample keeps the colour it has in a plain frame.
  EXPECT_EQ(At(bordered, 1, 0), 199);
  EXPECT_EQ(At(bordered, 0, 1), 49);
}

TEST_F(FrameCallbackTest, PreviewHandOff) {
  state.CBPreview = true;
  Frame f = Plain(42);
  Process(f);
  EXPECT_EQ(signals, 1);
  EXPECT_EQ(preview, Plain(42));

  Frame second = Plain(43);
  Process(second);
  EXPECT_EQ(signals, 1) << "pending: not shown";
  EXPECT_EQ(preview, Plain(42)) << "the frame being rendered stays";

  // Pending stays 0 from here to the bordered frame, so in each step the switch under test alone
  // holds the frame back.
  pending = 0;
  state.CaptureInProgress = 2;
  Process(second);
  EXPECT_EQ(signals, 1) << "captures are never shown";
  state.CaptureInProgress = 0;

  state.CBPreview = false;
  Process(second);
  EXPECT_EQ(signals, 1);
  state.CBPreview = true;

  // A bordered frame shows its image area.
  Frame bordered = Bordered(1);
  // The values x + 16 * y run from 0 to 127 and equal the index in the preview, so one wrong
  // offset or row length shows at once.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) At(bordered, x, y) = BYTE(x + 16 * y);
  Process(bordered);
  EXPECT_EQ(signals, 2);
  for (int i = 0; i < W * H; ++i) ASSERT_EQ(preview[i], i) << i;
}

TEST_F(FrameCallbackTest, BinningAndAutoCalibrationHook) {
  static int calls = 0;
  static int seenWidth = 0;
  // The hook below captures nothing and so can reach only statics; they are reset because they
  // outlive one run of the test.
  calls = 0;
  RegisterAutoCalibrationHook(
      [](BYTE*, int width, int) {
        ++calls;
        seenWidth = width;
      },
      state);
  state.SetFrameSize(12, 12);
  state.SoftwareBinning = 1;
  // 12 * 12 = 144 bytes, a plain frame of the size just set.
  Frame f(144, 40);
  Process(f);
  // Row 4, column 4 is a green site and comes out at six times the input of 40, still within a
  // byte; its red neighbour becomes 0.
  EXPECT_EQ(f[4 * 12 + 4], 240) << "green binning";
  EXPECT_EQ(f[4 * 12 + 5], 0) << "red site";
  EXPECT_EQ(f[0], 40) << "border";
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seenWidth, 12);

  state.HighResBuildActive = true;
  Process(f);
  EXPECT_EQ(calls, 1) << "skipped during a high-resolution build";
  state.HighResBuildActive = false;
  // A null hook unregisters the old one, so the next frame leaves the count at 1.
  RegisterAutoCalibrationHook(nullptr, state);
  Process(f);
  EXPECT_EQ(calls, 1);
}

TEST_F(FrameCallbackTest, SnapshotCallbackBlackFrame) {
  Frame f = Plain(9);
  RequestSnapshotBlackFrame(state);
  // The request takes the whole frame: it is stored as the table and the callback does no more
  // with it, which is why the counter stays at 0.
  SnapshotFrameCallback(&state, f.data(), ULONG(f.size()));
  EXPECT_FALSE(state.SnapshotBlackFrameRequest.load());
  EXPECT_EQ(state.Correction()->table[5], 9);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], CorrectionNotice::BlackFrame);
  EXPECT_EQ(state.ReceivedFrameCount.load(), 0) << "nothing else is done with that frame";

  state.EnableBlackFrameCompensation = true;
  // 20 less the stored 9 gives 11.
  Frame next = Plain(20);
  SnapshotFrameCallback(&state, next.data(), ULONG(next.size()));
  EXPECT_EQ(next, Plain(11)) << "otherwise processed like a streamed frame";
  EXPECT_EQ(state.ReceivedFrameCount.load(), 1);
}

// A snapshot of a binned live view is larger than the live frame: it is
// corrected over its own size, untouched at its end (no tag), and not shown.
TEST_F(FrameCallbackTest, SnapshotFramesUseTheSnapshotSize) {
  // The snapshot has 32 * 16 = 512 samples, while the preview buffer holds 128, so handing it over
  // would write past the end.
  constexpr int SW = 2 * W;
  constexpr int SH = 2 * H;
  state.CBPreview = true;
  state.EnableBlackFrameCompensation = true;
  Frame black(std::size_t(SW) * SH, 0);
  for (int y = 0; y < SH; ++y)
    for (int x = 0; x < SW; ++x) black[std::size_t(y) * SW + x] = BYTE(x % 7 + y % 5);
  auto data = MakeCorrectionData(0);
  // The table takes 512 entries here, in rows of 32 to match the snapshot.
  std::copy(black.begin(), black.end(), data->table.get());
  state.PublishCorrection(std::move(data));

  state.SetSnapshotFrameSize(SW, SH);
  Frame shot(std::size_t(SW) * SH, 100);
  SnapshotFrameCallback(&state, shot.data(), ULONG(shot.size()));
  for (std::size_t k = 0; k < shot.size(); ++k)
    ASSERT_EQ(shot[k], 100 - black[k]) << "sample " << k;
  EXPECT_EQ(state.ReceivedFrameCount.load(), 1);
  EXPECT_EQ(signals, 0) << "a frame of another size is not handed to the preview";

  // A streamed frame still uses the live size.
  Frame live = Plain(100);
  Process(live);
  // A live frame reads the table with its own row length, so sample 17 meets entry 17, which is 3,
  // and becomes 97.
  EXPECT_EQ(live[W + 1], 100 - black[W + 1]);
  EXPECT_EQ(signals, 1);

  // Without a snapshot size the live size holds.
  state.SetSnapshotFrameSize(0, 0);
  Frame same = Plain(50);
  SnapshotFrameCallback(&state, same.data(), ULONG(same.size()));
  EXPECT_EQ(same[3], 50 - black[3]);
}

TEST(FrameCallbacks, RegistrationThroughTheBinding) {
  FakeLiveBinding binding;
  LiveFrameState state;
  // -1 stands for not registered. The ids are passed by reference, and EnableFrameCallbacks
  // decides from them what is left to do.
  int streaming = -1, snapshot = -1;

  binding.camera = 0;
  // A camera handle of 0 ends the call before anything is registered.
  EXPECT_EQ(EnableFrameCallbacks(true, binding, state, true, streaming, snapshot),
            CallbackSwitch::Unchanged);
  EXPECT_TRUE(binding.calls.empty());

  binding.camera = 7;
  EXPECT_EQ(EnableFrameCallbacks(true, binding, state, true, streaming, snapshot),
            CallbackSwitch::Registered);
  EXPECT_EQ(streaming, 3);
  EXPECT_EQ(snapshot, 4);
  EXPECT_EQ(binding.streamingContext, &state);
  EXPECT_EQ(binding.streamingCallback, &StreamingFrameCallback);
  EXPECT_EQ(EnableFrameCallbacks(true, binding, state, true, streaming, snapshot),
            CallbackSwitch::Unchanged)
      << "already on";

  EXPECT_EQ(EnableFrameCallbacks(false, binding, state, true, streaming, snapshot),
            CallbackSwitch::Removed);
  // Switching off removes the streaming callback but leaves the snapshot one registered, so
  // switching on again adds only the streaming callback.
  EXPECT_EQ(streaming, -1);
  EXPECT_EQ(binding.calls.back(), "RemoveStreaming 7 3");
  EXPECT_EQ(EnableFrameCallbacks(false, binding, state, true, streaming, snapshot),
            CallbackSwitch::Unchanged);
  EXPECT_EQ(EnableFrameCallbacks(true, binding, state, true, streaming, snapshot),
            CallbackSwitch::Registered);
  EXPECT_EQ(binding.addSnapshotCount, 1) << "no second snapshot callback";

  // A failed registration keeps -1; the next call tries again.
  FakeLiveBinding failing;
  failing.nextStreamingId = -1;
  int s2 = -1, p2 = -1;
  // The false argument says that there is no snapshot path, so that callback is not added even
  // when streaming succeeds later.
  EXPECT_EQ(EnableFrameCallbacks(true, failing, state, false, s2, p2), CallbackSwitch::Unchanged);
  EXPECT_EQ(s2, -1);
  EXPECT_EQ(p2, -1) << "no snapshot path on this model";
  failing.nextStreamingId = 9;
  EXPECT_EQ(EnableFrameCallbacks(true, failing, state, false, s2, p2), CallbackSwitch::Registered);
  EXPECT_EQ(failing.addSnapshotCount, 0);
}

// Tables replaced while frames run: every frame is corrected by one whole table.
TEST(FrameCallbackConcurrency, CorrectionTablesArePublishedWhole) {
  LiveFrameState state;
  RawLutPublisher luts;
  state.RawLuts = &luts;
  constexpr int w = 64, h = 48;
  state.SetFrameSize(w, h);
  state.EnableBlackFrameCompensation = true;
  std::atomic<bool> stop{false};
  // Publishes tables of 30 and 10 in turn while the main thread processes frames. A sample of 200
  // thus becomes 170 or 190, or stays 200 before the first table; two values in one frame would
  // mean that the table changed midway.
  std::thread writer([&] {
    for (int n = 0; !stop.load(); ++n) {
      auto data = MakeCorrectionData(0);
      std::fill_n(data->table.get(), w * h, BYTE(n % 2 ? 10 : 30));
      state.PublishCorrection(std::move(data));
    }
  });
  for (int n = 0; n < 300; ++n) {
    Frame f(std::size_t(w) * h, 200);
    ProcessCameraFrame(&state, f.data(), ULONG(f.size()));
    const BYTE first = f[0];
    ASSERT_TRUE(first == 200 || first == 190 || first == 170) << int(first);
    ASSERT_TRUE(std::all_of(f.begin(), f.end(), [&](BYTE v) { return v == first; })) << n;
  }
  // Must come before join, since the writer loops until it sees the flag.
  stop = true;
  writer.join();
}

}  // namespace
