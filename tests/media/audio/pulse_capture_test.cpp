// The sound capture on a real PulseAudio server (the test host's own, with null sinks),
// through libpulse (the default) and through FFmpeg's pulse input: a 1 kHz tone played into
// the default sink comes out as AAC media packets; a pause leaves nothing stale; a server
// that is killed and started again is taken up again; and the capture ends at once however
// the server went away.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/ff_sound_input.h"
#include "media/sound_capture.h"
#include "tests/media/audio/audio_check.h"
#include "tests/support/log_lines.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace kestova {
namespace {

using Clock = std::chrono::steady_clock;

// A null sink at `rate`, made the default so that the default monitor records it.
void UseSinkAt(int rate) {
  const std::string name = "t" + std::to_string(rate);
  const std::string cmd = "pactl load-module module-null-sink sink_name=" + name +
                          " rate=" + std::to_string(rate) +
                          " >/dev/null && pactl set-default-sink " + name;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// A program in the background, ended by SIGTERM unless waited for.
class Player {
 public:
  // paplay of a tone WAV. With a buffer of a second: with 20 ms a busy machine let the
  // player run dry, and the sound it never played looked lost by the capture (a recorder
  // beside the program hears the same gaps).
  explicit Player(const std::string& wav)
      : Player({"paplay", "--latency-msec=1000", wav.c_str()}) {}
  explicit Player(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()), environ) !=
        0) {
      pid_ = -1;
    }
  }
  ~Player() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      Wait();
    }
  }
  bool Running() const { return pid_ > 0; }
  void Stop() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    Wait();
  }
  void Wait() {
    if (pid_ <= 0) return;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

SoundDevice MonitorAt(int rate) {
  return {"pulse", "@DEFAULT_MONITOR@", {{"sample_rate", std::to_string(rate)}}};
}

// The two ways to the default sink's monitor: libpulse (48 kHz whatever the sink's rate) or
// FFmpeg's pulse input at the sink's rate.
struct Way {
  const char* name;
  bool libpulse;
};
std::unique_ptr<SoundInput> InputFor(const Way& way, int rate) {
  return way.libpulse ? MakeDefaultSoundInput() : MakeFfmpegSoundInput(MonitorAt(rate));
}
std::string WayName(const Way& way) {
  return way.libpulse ? "libpulse" : "ffmpeg";
}

struct Arrival {
  Clock::time_point at;
  size_t decoded;  // decoded samples per channel after this packet
};

// What the sink really played, as 48 kHz mono float from its monitor (parecord, with a
// large buffer of its own): the reference for what the capture must not lose.
std::vector<float> ReadFloats(const std::string& path) {
  std::vector<float> x;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    float v = 0;
    while (std::fread(&v, sizeof v, 1, f) == 1) x.push_back(v);
    std::fclose(f);
  }
  return x;
}

// Takes packets for `how_long`, decoding each as it comes.
std::vector<Arrival> Collect(SendQueue& packets, testing::AacDecoder& decoder,
                             std::chrono::milliseconds how_long) {
  std::vector<Arrival> arrivals;
  const auto end = Clock::now() + how_long;
  while (Clock::now() < end) {
    MediaBlock block;
    const int32_t n = packets.TakePacket(block);
    if (n <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    EXPECT_TRUE(decoder.Decode(block.get(), static_cast<size_t>(n))) << decoder.Error();
    arrivals.push_back({Clock::now(), decoder.Channel(0).size()});
  }
  return arrivals;
}

class PulseTone : public ::testing::TestWithParam<std::tuple<int, Way>> {};

TEST_P(PulseTone, OneKilohertzToneBecomesContinuousAacAt46875PacketsPerSecond) {
  const int rate = std::get<0>(GetParam());
  const Way way = std::get<1>(GetParam());
  UseSinkAt(rate);
  testing::TempDir dir;
  const std::string wav = dir.File("tone.wav");
  testing::WriteToneWav(wav, rate, 1000, 7.0);

  SendQueue packets{SendQueue::Overflow::kAudio};
  SoundCapture capture(packets, InputFor(way, rate));
  ASSERT_EQ(capture.SetUp(), 0);
  const int device_rate = way.libpulse ? 48000 : rate;
  EXPECT_NE(capture.AudioParameterText().find(", " + std::to_string(device_rate) + ", 2通道;"),
            std::string::npos)
      << capture.AudioParameterText();
  capture.SetPaused(false);
  capture.Start();

  const std::string monitor = "t" + std::to_string(rate) + ".monitor";
  const std::string copy = dir.File("monitor.f32");
  const std::string device = "--device=" + monitor, file = copy;
  Player reference({"parecord", "--raw", "--format=float32le", "--channels=1", "--rate=48000",
                    "--latency-msec=200", device.c_str(), file.c_str()});
  ASSERT_TRUE(reference.Running());

  // A fresh record stream on an idle null sink gets its first sound only when the sink next
  // renders, up to 2 s later.
  ASSERT_TRUE(testing::WaitUntil([&] { return capture.ChunkCount() > 0; }));
  testing::AacDecoder decoder;
  Collect(packets, decoder, std::chrono::milliseconds(300));  // silence before the tone
  const size_t silent = decoder.Channel(0).size();
  const auto played = Clock::now();
  Player player(wav);
  ASSERT_TRUE(player.Running());
  const auto arrivals = Collect(packets, decoder, std::chrono::milliseconds(6700));
  capture.Stop();
  reference.Stop();

  // Had the player run dry, the reference would show it too.
  const std::vector<float> r = ReadFloats(copy);
  const size_t r_onset = testing::FirstLoud(r);
  ASSERT_LT(r_onset + 5 * 48000, r.size()) << "the monitor's copy holds less than 5 s of tone";
  const double played_share =
      testing::ToneShare(r, r_onset + 2048, r_onset + 5 * 48000, 48000, 1000);
  RecordProperty("played_tone_share", std::to_string(played_share));

  const auto& x = decoder.Channel(0);
  const size_t onset = silent + testing::FirstLoud(std::vector<float>(x.begin() + silent, x.end()));
  ASSERT_LT(onset + 5 * 48000, x.size()) << "less than 5 s of tone captured";
  size_t first = 0;
  while (first < arrivals.size() && arrivals[first].decoded <= onset) ++first;
  ASSERT_LT(first, arrivals.size());
  const double delay_ms =
      std::chrono::duration<double, std::milli>(arrivals[first].at - played).count();
  RecordProperty("tone_to_packet_ms", std::to_string(delay_ms));
  std::printf(
      "%s, sink at %d Hz: tone start to its first packet %.1f ms (paplay start-up "
      "included)\n",
      way.name, rate, delay_ms);

  // About 5 s of tone after the first frames.
  const size_t from = onset + 2048, to = onset + 5 * 48000;
  for (int c = 0; c < 2; ++c) {
    const auto& ch = decoder.Channel(c);
    EXPECT_NEAR(testing::ToneFrequency(ch, from, to, 48000), 1000, 2) << "channel " << c;
    EXPECT_GT(testing::ToneShare(ch, from, to, 48000, 1000), 0.95)
        << "channel " << c << "; in what the sink played: " << played_share;
    EXPECT_LT(testing::LongestQuietRun(ch, from, to), 1024u) << "channel " << c;
  }

  // Packets per second over the tone, by the clock of their arrival.
  const size_t a = first + 10, b = arrivals.size() - 1;
  ASSERT_GT(b, a + 200);
  const double seconds = std::chrono::duration<double>(arrivals[b].at - arrivals[a].at).count();
  const double per_second = static_cast<double>(b - a) / seconds;
  RecordProperty("packets_per_second", std::to_string(per_second));
  EXPECT_NEAR(per_second, 46.875, 46.875 * 0.02);
}

INSTANTIATE_TEST_SUITE_P(Rates, PulseTone,
                         ::testing::Combine(::testing::Values(44100, 48000),
                                            ::testing::Values(Way{"libpulse", true},
                                                              Way{"ffmpeg", false})),
                         [](const auto& p) {
                           return WayName(std::get<1>(p.param)) +
                                  std::to_string(std::get<0>(p.param));
                         });

// While paused nothing is read, and on resume what the server kept is thrown away: a 2 kHz
// tone played during the pause never reaches the packets after the resume, the held bytes
// stay put, and live sound comes within a few chunks.
class PulsePause : public ::testing::TestWithParam<Way> {};

TEST_P(PulsePause, PausingDrainsTheDeviceAndResumingGoesOnLive) {
  UseSinkAt(48000);
  testing::TempDir dir;
  testing::WriteToneWav(dir.File("2k.wav"), 48000, 2000, 1.0);
  testing::WriteToneWav(dir.File("1k.wav"), 48000, 1000, 1.5);

  SendQueue packets{SendQueue::Overflow::kAudio};
  SoundCapture capture(packets, InputFor(GetParam(), 48000));
  ASSERT_EQ(capture.SetUp(), 0);
  capture.SetPaused(false);
  capture.Start();
  ASSERT_TRUE(testing::WaitUntil([&] { return capture.ChunkCount() > 0; }));
  testing::AacDecoder before;
  Collect(packets, before, std::chrono::milliseconds(300));
  ASSERT_GT(before.Frames(), 5);

  capture.SetPaused(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int64_t chunks = capture.ChunkCount();
  const size_t held = capture.HeldBytes();
  {
    Player during(dir.File("2k.wav"));
    ASSERT_TRUE(during.Running());
    during.Wait();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(capture.ChunkCount(), chunks);
  EXPECT_EQ(capture.HeldBytes(), held);
  testing::AacDecoder discard;
  Collect(packets, discard, std::chrono::milliseconds(50));

  capture.SetPaused(false);
  const auto resumed = Clock::now();
  Player after(dir.File("1k.wav"));
  ASSERT_TRUE(after.Running());
  testing::AacDecoder decoder;
  Collect(packets, decoder, std::chrono::milliseconds(200));
  // At the device's pace: 200 ms are ~9.4 chunks; a backlog of the pause would be ~60.
  const int64_t early = capture.ChunkCount() - chunks;
  EXPECT_LE(early, 16);
  EXPECT_GE(early, 3);
  Collect(packets, decoder,
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::milliseconds(1600) -
                                                                (Clock::now() - resumed)));
  capture.Stop();

  const auto& x = decoder.Channel(0);
  const size_t onset = testing::FirstLoud(x);
  ASSERT_LT(onset + 48000, x.size());
  EXPECT_LT(testing::ToneShare(x, 0, x.size(), 48000, 2000), 0.02);
  EXPECT_GT(testing::ToneShare(x, onset + 2048, onset + 48000, 48000, 1000), 0.95);
}

INSTANTIATE_TEST_SUITE_P(Ways, PulsePause,
                         ::testing::Values(Way{"libpulse", true}, Way{"ffmpeg", false}),
                         [](const auto& p) { return WayName(p.param); });

// The test host's sound server, stopped and started as a session's is.
std::string PulseDir() {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  return std::string(run != nullptr ? run : "/tmp") + "/pulse";
}
pid_t ServerPid() {
  pid_t pid = -1;
  std::ifstream(PulseDir() + "/pid") >> pid;
  return pid;
}
bool ServerAnswers() {
  return std::system("pactl info >/dev/null 2>&1") == 0;
}
void SignalServer(int sig) {
  const pid_t pid = ServerPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, sig), 0);
  if (sig == SIGKILL) {
    ASSERT_TRUE(testing::WaitUntil([&] { return kill(pid, 0) != 0; }));
  }
}
// As the test host starts it: one null sink "out", the default.
void StartServer() {
  ASSERT_EQ(std::system("pulseaudio --daemonize=yes --exit-idle-time=-1 -n --use-pid-file=yes "
                        "--load=module-native-protocol-unix "
                        "--load='module-null-sink sink_name=out' --log-target=stderr "
                        "2>/dev/null"),
            0);
  ASSERT_TRUE(testing::WaitUntil(ServerAnswers));
  ASSERT_EQ(std::system("pactl set-default-sink out"), 0);
}

// A tone played after the server came back reaches the packets: the input was opened
// again by itself (running) or by the resume (paused meanwhile, as between two consoles),
// and the status log heard of it once.
TEST(PulseRestart, ServerKilledAndStartedAgainIsTakenUpAgain) {
  testing::TempDir dir;
  testing::WriteToneWav(dir.File("1k.wav"), 48000, 1000, 2.0);
  for (const bool paused_meanwhile : {false, true}) {
    SCOPED_TRACE(paused_meanwhile ? "paused while the server was away" : "running throughout");
    SendQueue packets{SendQueue::Overflow::kAudio};
    SoundCapture capture(packets);
    const testing::LogLines lines;
    ASSERT_EQ(capture.SetUp(), 0);
    capture.SetPaused(false);
    capture.Start();
    ASSERT_TRUE(testing::WaitUntil([&] { return capture.ChunkCount() > 10; }));

    SignalServer(SIGKILL);
    if (paused_meanwhile) {
      capture.SetPaused(true);
    } else {
      ASSERT_TRUE(testing::WaitUntil([&] { return !capture.InputOpen(); }));
      // Tried again meanwhile, and reported once.
      std::this_thread::sleep_for(SoundCapture::kReopenEvery + std::chrono::seconds(1));
      EXPECT_FALSE(capture.InputOpen());
      EXPECT_GE(capture.FailedReopens(), 1u) << "the reopen without a server is counted";
    }
    StartServer();
    if (paused_meanwhile) capture.SetPaused(false);
    ASSERT_TRUE(testing::WaitUntil([&] { return capture.InputOpen(); },
                                   SoundCapture::kReopenEvery + std::chrono::seconds(5)));
    // The new stream's first sound comes when the idle null sink next renders.
    const int64_t reopened = capture.ChunkCount();
    ASSERT_TRUE(testing::WaitUntil([&] { return capture.ChunkCount() > reopened + 5; }));
    Player player(dir.File("1k.wav"));
    ASSERT_TRUE(player.Running());
    testing::AacDecoder decoder;
    Collect(packets, decoder, std::chrono::milliseconds(1500));
    capture.Stop();
    const auto& x = decoder.Channel(0);
    const size_t onset = testing::FirstLoud(x);
    ASSERT_LT(onset + 24000, x.size()) << "no tone after the server came back";
    EXPECT_GT(testing::ToneShare(x, onset + 2048, onset + 24000, 48000, 1000), 0.9);
    const std::vector<std::string> expected = {"声音输入中断，正在重新打开", "声音输入已重新打开"};
    EXPECT_EQ(lines.Status(), expected);
    // The failed read is counted and logged once, beside the status line's own.
    EXPECT_EQ(capture.FailedReads(), 1u);
    EXPECT_EQ(lines.LinesWith("sound capture: warning: reading the PulseAudio"), 1u);
    EXPECT_EQ(lines.LinesWith("sound capture: warning: 声音输入中断"), 1u);
  }
}

// However the server went away, Stop returns at once (a hang shows as the test's time-out;
// the times are printed). Killed: the connection breaks; stopped: it stays open and silent.
TEST(PulseRestart, StopNeverWaitsOnTheServer) {
  const struct {
    const char* name;
    int sig;
    bool paused;
  } cases[] = {
      {"killed while reading", SIGKILL, false},
      {"killed while paused", SIGKILL, true},
      {"stopped while reading", SIGSTOP, false},
      {"stopped while paused", SIGSTOP, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!ServerAnswers()) StartServer();
    SendQueue packets{SendQueue::Overflow::kAudio};
    SoundCapture capture(packets);
    ASSERT_EQ(capture.SetUp(), 0);
    capture.SetPaused(false);
    capture.Start();
    ASSERT_TRUE(testing::WaitUntil([&] { return capture.ChunkCount() > 5; }));
    if (c.paused) capture.SetPaused(true);
    const pid_t server = ServerPid();
    SignalServer(c.sig);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = Clock::now();
    capture.Stop();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::printf("server %s: Stop took %.1f ms\n", c.name, ms);
    RecordProperty(std::string("stop_ms_") + std::to_string(&c - cases), std::to_string(ms));
    if (c.sig == SIGSTOP) {
      kill(server, SIGKILL);
      kill(server, SIGCONT);
      ASSERT_TRUE(testing::WaitUntil([&] { return kill(server, 0) != 0; }));
    }
    StartServer();
  }
}

}  // namespace
}  // namespace kestova
