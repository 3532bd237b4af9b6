/*
 * Tests the command dispatcher the way the window calls it: each call goes through
 * DispatcherUnderTest, and the answer is turned into one string by describe(), so argument
 * decoding, state checks and error texts are all pinned as exact text. The first test is a table
 * of rules that need no device, server or file. The later tests use real AppState slots. They
 * cover gains written by the set_*_gain commands, a recorder held up so its health reports lost
 * audio, slots poisoned by a throw while locked, a scripted folder picker, and pools that drop
 * work, to show that every call still answers exactly once.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dispatcher_harness.hpp"

namespace brivex_studio_lib::commands {
namespace {

using testing::describe;
using testing::DispatcherUnderTest;
using testing::ScriptedPicker;

// Expected error once a stream or recording start has decoded its arguments but finds no capture
// in the state; several rows compare against "error:" followed by this text.
constexpr const char* kNoCapture = "No audio capture running \u2014 start capture first";
// A complete eight-field stream config, so start_stream_cmd gets past decoding and reaches the
// capture check; the poison test reuses it to reach the capture slot.
constexpr const char* kStreamConfig =
    R"({"host":"127.0.0.1","port":8000,"mount":"/live","password":"p","name":"n",)"
    R"("bitrate":128,"sample_rate":44100,"channels":1})";

// One table row: command name, raw argument JSON, and the describe() text expected back, where
// "not found" means invoke_handler refused the name.
struct Case {
  const char* name;
  std::string args;
  std::string expected;
};

// Everything here answers without a device, a server or a file: the dispatch rules alone.
TEST(Dispatcher, AnswersEveryEdgeOfTheTable) {
  // All rows share one dispatcher and one state, and their expected texts assume nothing is
  // running. That holds because every start row here fails, either on decoding or on the missing
  // capture.
  const std::vector<Case> cases = {
      // Matching is exact and case-sensitive.
      {"Get_Audio_Devices", "{}", "not found"},
      {"get_audio_device", "{}", "not found"},
      {"plugin:window|set_size", "{}", "not found"},
      // Keys the table does not name are ignored.
      {"get_capture_health", R"({"foo":1})",
       R"(ok:{"capturing":false,"signal_present":false,"error":null})"},
      {"get_stream_status", "{}",
       R"(ok:{"connected":false,"reconnecting":false,"failed":false,"attempt":0})"},
      {"get_recording_health", "{}", R"(ok:{"active":false,"error":null})"},
      // An integer is a valid float; a string or nothing is not.
      {"set_stream_gain", R"({"db":-6})", "ok:null"},
      {"set_stream_gain", R"({"db":"-6"})",
       R"(error:invalid args `db` for command `set_stream_gain`: invalid type: string "-6", expected f32)"},
      {"set_stream_gain", "{}",
       "error:invalid args `db` for command `set_stream_gain`: command set_stream_gain missing "
       "required key db"},
      {"set_record_gain", R"({"db":null})",
       "error:invalid args `db` for command `set_record_gain`: invalid type: null, expected f32"},
      // The first key is read first.
      {"start_audio_capture", R"({"mono":true})",
       "error:invalid args `deviceId` for command `start_audio_capture`: command "
       "start_audio_capture missing required key deviceId"},
      {"start_audio_capture", R"({"deviceId":"x","channelL":70000})",
       "error:invalid args `channelL` for command `start_audio_capture`: invalid value: integer "
       "`70000`, expected u16"},
      {"start_audio_capture", R"({"deviceId":"x","channelR":-1})",
       "error:invalid args `channelR` for command `start_audio_capture`: invalid value: integer "
       "`-1`, expected u16"},
      {"start_audio_capture", R"({"deviceId":"x","sampleRate":48000.0})",
       "error:invalid args `sampleRate` for command `start_audio_capture`: invalid type: "
       "floating point `48000.0`, expected u32"},
      {"start_audio_capture", R"({"deviceId":"x","bufferMs":4294967296})",
       "error:invalid args `bufferMs` for command `start_audio_capture`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"start_audio_capture", R"({"deviceId":"x","mono":"yes"})",
       R"(error:invalid args `mono` for command `start_audio_capture`: invalid type: string "yes", expected a boolean)"},
      {"start_audio_capture", R"({"deviceId":7})",
       "error:invalid args `deviceId` for command `start_audio_capture`: invalid type: integer "
       "`7`, expected a string"},
      // Nothing runs yet.
      {"stop_audio_capture", "{}", "error:No capture running"},
      {"get_stream_levels", "{}", "error:No level meter running"},
      {"get_record_levels", "{}", "error:No level meter running"},
      {"split_recording", "{}", "error:No recording running"},
      {"stop_stream_cmd", "{}", "error:No stream running"},
      {"stop_recording_cmd", "{}", "error:No recording running"},
      // Records decode before the handler looks at the state; sample_rate and channels must be
      // there even though the running capture overrides them.
      {"start_stream_cmd", "{}",
       "error:invalid args `config` for command `start_stream_cmd`: command start_stream_cmd "
       "missing required key config"},
      {"start_stream_cmd", std::string(R"({"config":)") + kStreamConfig + "}",
       std::string("error:") + kNoCapture},
      {"start_stream_cmd", R"({"config":{"host":"h","mount":"/m"}})",
       "error:invalid args `config` for command `start_stream_cmd`: missing field `port`"},
      {"start_stream_cmd",
       R"({"config":{"host":"h","port":1,"mount":"/m","password":"p",)"
       R"("name":"n","bitrate":128,"channels":2}})",
       "error:invalid args `config` for command `start_stream_cmd`: missing field `sample_rate`"},
      {"start_stream_cmd", R"({"config":"h"})",
       R"(error:invalid args `config` for command `start_stream_cmd`: invalid type: string "h", expected struct StreamConfig)"},
      {"start_stream_cmd", R"({"config":null})",
       "error:invalid args `config` for command `start_stream_cmd`: invalid type: null, "
       "expected struct StreamConfig"},
      {"start_stream_cmd", R"({"config":["h",8000,"/live","p","n",128,48000,2]})",
       std::string("error:") + kNoCapture},
      {"start_stream_cmd", R"({"config":["h",8000,"/live"]})",
       "error:invalid args `config` for command `start_stream_cmd`: invalid length 3, expected "
       "struct StreamConfig with 8 elements"},
      {"start_stream_cmd",
       R"({"config":{"host":"h","port":70000,"mount":"/m","password":"p",)"
       R"("name":"n","bitrate":128,"sample_rate":1,"channels":2}})",
       "error:invalid args `config` for command `start_stream_cmd`: invalid value: integer "
       "`70000`, expected u16"},
      {"start_recording_cmd",
       R"({"config":{"folder":"/tmp/x","station_name":"s","sample_rate":44100,"channels":1,)"
       R"("split_interval_mins":0}})",
       std::string("error:") + kNoCapture},
      {"start_recording_cmd", R"({"config":["/tmp/x","s",44100,1,0]})",
       std::string("error:") + kNoCapture},
      {"start_recording_cmd", R"({"config":{"folder":"/tmp/x"}})",
       "error:invalid args `config` for command `start_recording_cmd`: missing field "
       "`station_name`"},
      {"start_recording_cmd", R"({"config":5})",
       "error:invalid args `config` for command `start_recording_cmd`: invalid type: integer "
       "`5`, expected struct RecordingConfig"},
      {"open_folder", "{}",
       "error:invalid args `path` for command `open_folder`: command open_folder missing "
       "required key path"},
      {"open_folder", R"({"path":"/tmp/a\u0000b"})",
       "error:Failed to open folder: nul byte found in provided data"},
      // The persistence commands check their arguments before any file is touched.
      {"save_station_cmd", R"({"profile":"p"})",
       "error:invalid args `station` for command `save_station_cmd`: command save_station_cmd "
       "missing required key station"},
      {"save_auth_cmd", R"({"profile":5})",
       "error:invalid args `auth` for command `save_auth_cmd`: command save_auth_cmd missing "
       "required key auth"},
      {"save_auth_cmd", R"({"auth":{"token":"t"}})",
       "error:invalid args `auth` for command `save_auth_cmd`: missing field `station_slug`"},
      {"save_auth_cmd", R"({"auth":{"token":null,"station_slug":"s"}})",
       "error:invalid args `auth` for command `save_auth_cmd`: invalid type: null, expected a "
       "string"},
      {"load_station_cmd", R"({"profile":5})",
       "error:invalid args `profile` for command `load_station_cmd`: invalid type: integer `5`, "
       "expected a string"},
      {"save_session_cmd", R"({"config":{"device_id":null}})",
       "error:invalid args `config` for command `save_session_cmd`: invalid type: null, "
       "expected a string"},
  };
  // The destructor of DispatcherUnderTest waits for its pools to go idle, so no answer is still in
  // flight when the test ends.
  DispatcherUnderTest under_test;
  for (const auto& c : cases) {
    // The name and args are streamed on failure because many rows share a command name.
    EXPECT_EQ(describe(under_test.call(c.name, c.args)), c.expected)
        << c.name << " with " << c.args;
  }
}

// With a bytes payload there is no JSON to read. The first key a command asks for fails with the
// bytes-payload text, while a command that reads no keys answers as usual.
TEST(Dispatcher, BytesPayloadFailsOnTheFirstKeyAndNoArgumentCommandsStillRun) {
  DispatcherUnderTest under_test;
  EXPECT_EQ(describe(under_test.call("set_stream_gain", "", true)),
            "error:invalid args `db` for command `set_stream_gain`: command set_stream_gain "
            "expected a value for key db but the IPC call used a bytes payload");
  EXPECT_EQ(describe(under_test.call("get_recording_health", "", true)),
            R"(ok:{"active":false,"error":null})");
}

// Gains arrive in dB but are stored as linear factors in separate slots for stream and record.
TEST(Dispatcher, GainCommandsStoreTheLinearValueAndFailedCallsChangeNothing) {
  DispatcherUnderTest under_test;
  ASSERT_EQ(describe(under_test.call("set_record_gain", R"({"db":-6})")), "ok:null");
  // -6 dB becomes 10^(-6/20) ≈ 0.501187. The stream slot stays at its default of 1.0, which shows
  // the two slots do not share a value.
  EXPECT_NEAR(under_test.state.record_gain->get(), 0.501187F, 1e-5F);
  EXPECT_EQ(under_test.state.stream_gain->get(), 1.0F);
  // The unknown key "extra" is ignored, and 20.5 dB gives 10^(20.5/20) ≈ 10.59.
  ASSERT_EQ(describe(under_test.call("set_stream_gain", R"({"db":20.5,"extra":[1]})")), "ok:null");
  EXPECT_NEAR(under_test.state.stream_gain->get(), std::pow(10.0F, 20.5F / 20.0F), 1e-4F);
  // The value is captured before a call that fails decoding, to show the failed call left the
  // stored gain untouched.
  const float before = under_test.state.stream_gain->get();
  EXPECT_NE(describe(under_test.call("set_stream_gain", R"({"db":"-6"})")), "ok:null");
  EXPECT_EQ(under_test.state.stream_gain->get(), before);
}

TEST(Dispatcher, RecordingHealthShowsAudioLostByAWriterHeldUpAndClearsOnceItIsPast) {
  using namespace std::chrono_literals;
  DispatcherUnderTest under_test;
  // The process id in the folder name keeps parallel runs of the test binary apart; the folder is
  // removed first to clear anything left from an earlier run.
  const auto folder =
      std::filesystem::temp_directory_path() / ("brivex-health-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  // The receiver goes to the recorder, and the sender floods it with blocks below.
  auto [sender, receiver] = brivex_core::audio::make_broadcast();
  // The writer is held inside its first file name until released.
  std::promise<void> release;
  // Shared so that the clock lambda holds a copyable handle and every call waits on the same
  // release.
  const std::shared_future<void> released = release.get_future().share();
  brivex_core::record::RecorderOptions options;
  // After the writer is released, the loss text must stay visible for about this long; the check
  // near the end measures it.
  options.loss_notice_hold = 600ms;
  // Every clock read blocks until release, so the writer consumes nothing while the broadcast
  // fills.
  options.wall_clock = [released] {
    released.wait();
    return std::chrono::system_clock::now();
  };
  // 10 Hz stereo: 200 samples of slack, then the broadcast's 512 blocks.
  auto handle = brivex_core::record::start_recording(std::move(receiver),
                                                     {.folder = folder.string(),
                                                      .station_name = "s",
                                                      .sample_rate = 10,
                                                      .channels = 2,
                                                      .split_interval_mins = 0,
                                                      .filename_pattern = "take"},
                                                     under_test.state.record_gain, options);
  // On failure the recorder's own error text is printed.
  ASSERT_TRUE(handle) << handle.error();
  {
    // The handle is placed in the slot the dispatcher reads. The guard's scope ends before any
    // call, so the dispatcher can lock the slot.
    auto slot = under_test.state.recording.lock();
    ASSERT_TRUE(slot);
    **slot = std::move(*handle);
  }
  // Before any audio arrives, the recording is active with no error.
  EXPECT_EQ(describe(under_test.call("get_recording_health")),
            R"(ok:{"active":true,"error":null})");
  // 1000 one-frame stereo blocks are more than the 200 samples of slack plus the 512 blocks the
  // broadcast holds, so frames must be dropped while the writer is held.
  for (int block = 0; block < 1000; ++block) {
    sender.send({std::make_shared<const std::vector<float>>(std::vector<float>{0.1F, 0.1F})});
  }
  // Any frame count matches, since how many are dropped depends on timing.
  const std::regex lagged(
      R"(ok:\{"active":true,"error":"Recording lagged, dropped [0-9]+ frames"\})");
  // Polling every 10 ms, with 15 s as the bound if the loss is never reported.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  std::string health = describe(under_test.call("get_recording_health"));
  while (!std::regex_match(health, lagged) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    health = describe(under_test.call("get_recording_health"));
  }
  EXPECT_TRUE(std::regex_match(health, lagged)) << health;
  // Releasing the writer lets the clock reads return and the recorder catch up.
  release.set_value();
  // The loss stays shown for the hold after the writer is back, then the health is clean.
  const std::string clean = R"(ok:{"active":true,"error":null})";
  // Time from release until the health turns clean is measured against the hold.
  const auto released_at = std::chrono::steady_clock::now();
  while (health != clean && std::chrono::steady_clock::now() < released_at + 15s) {
    std::this_thread::sleep_for(10ms);
    health = describe(under_test.call("get_recording_health"));
  }
  EXPECT_EQ(health, clean);
  // The notice must have stayed up for at least the hold, less 50 ms of slack.
  EXPECT_GE(std::chrono::steady_clock::now() - released_at, options.loss_notice_hold - 50ms);
  // Only the start of the stop answer is checked, since the list of files depends on the run.
  EXPECT_TRUE(describe(under_test.call("stop_recording_cmd")).starts_with("ok:{\"files\":["));
  std::filesystem::remove_all(folder);
}

// Throws while the guard from lock() is alive, so the guard is destroyed during unwinding. The
// tests below expect this to leave the slot answering with the poisoned-lock error.
template <typename Slot>
void poison(Slot& slot) {
  try {
    auto guard = slot.lock();
    // The exception is caught and dropped, so only the slot's changed state remains.
    throw std::runtime_error("fault while holding the slot");
  } catch (const std::runtime_error&) {
  }
}

// Each block builds its own dispatcher so that exactly one slot is poisoned at a time.
TEST(Dispatcher, PoisonedSlotsAnswerTheLockTextAndNothingElse) {
  const std::string poisoned = "error:Lock poisoned: poisoned lock: another task failed inside";
  {
    DispatcherUnderTest under_test;
    poison(under_test.state.capture);
    EXPECT_EQ(describe(under_test.call("get_capture_health")), poisoned);
    // Even a start with a device id answers with the lock text rather than a device error, so the
    // capture slot is read before the device is looked up.
    EXPECT_EQ(describe(under_test.call("start_audio_capture", R"({"deviceId":"x"})")), poisoned);
    // The full config gets past decoding, and the poisoned capture slot answers instead of
    // kNoCapture.
    EXPECT_EQ(describe(under_test.call("start_stream_cmd",
                                       std::string(R"({"config":)") + kStreamConfig + "}")),
              poisoned);
    // Both meter slots are emptied before the capture slot is found poisoned.
    EXPECT_EQ(describe(under_test.call("stop_audio_capture")), poisoned);
  }
  {
    DispatcherUnderTest under_test;
    poison(under_test.state.stream_meter);
    EXPECT_EQ(describe(under_test.call("get_stream_levels")), poisoned);
    // The record meter has its own slot, so it still reports empty while the stream meter is
    // poisoned.
    EXPECT_EQ(describe(under_test.call("get_record_levels")), "error:No level meter running");
    // A stop that reaches a poisoned meter slot answers with the lock text.
    EXPECT_EQ(describe(under_test.call("stop_audio_capture")), poisoned);
  }
  {
    DispatcherUnderTest under_test;
    poison(under_test.state.record_meter);
    // Poisoning only the record meter also makes the capture stop answer with the lock text.
    EXPECT_EQ(describe(under_test.call("stop_audio_capture")), poisoned);
  }
  {
    DispatcherUnderTest under_test;
    poison(under_test.state.stream);
    EXPECT_EQ(describe(under_test.call("get_stream_status")), poisoned);
    // Both the status read and the stop go through the poisoned stream slot.
    EXPECT_EQ(describe(under_test.call("stop_stream_cmd")), poisoned);
  }
  {
    DispatcherUnderTest under_test;
    poison(under_test.state.recording);
    EXPECT_EQ(describe(under_test.call("get_recording_health")), poisoned);
    // Health, split and stop all read the recording slot, so all three answer with the lock text.
    EXPECT_EQ(describe(under_test.call("split_recording")), poisoned);
    EXPECT_EQ(describe(under_test.call("stop_recording_cmd")), poisoned);
  }
}

TEST(Dispatcher, PickFolderAnswersThePathNullOrTheClosedChannel) {
  struct PickCase {
    ScriptedPicker::Mode mode;
    std::string path;
    std::string expected;
  };
  // Cancel answers null. Choose returns the path as a JSON string, keeping spaces and valid UTF-8
  // as they are, replacing a byte that is not valid UTF-8 with the sequence shown, and escaping a
  // quote and a backslash. Drop never calls the answer, which gives the channel-closed error.
  const std::vector<PickCase> cases = {
      {ScriptedPicker::Mode::Cancel, "", "ok:null"},
      {ScriptedPicker::Mode::Choose, "/home/o/My Recordings/Café",
       R"(ok:"/home/o/My Recordings/Café")"},
      {ScriptedPicker::Mode::Choose,
       "/tmp/a\xFF"
       "b",
       "ok:\"/tmp/a\xEF\xBF\xBD"
       "b\""},
      {ScriptedPicker::Mode::Choose, "/tmp/q\"\\", R"(ok:"/tmp/q\"\\")"},
      {ScriptedPicker::Mode::Drop, "", "error:Folder picker failed: channel closed"},
  };
  DispatcherUnderTest under_test;
  for (const auto& c : cases) {
    under_test.picker->script(c.mode, c.path);
    // The "ignored" key shows that pick_folder reads no arguments.
    EXPECT_EQ(describe(under_test.call("pick_folder", R"({"ignored":true})")), c.expected);
    // The picker is asked with the same fixed title on every call.
    EXPECT_EQ(under_test.picker->last_title(), "Choose a recordings folder");
  }
}

// Pools that drop what they are given, as a pool shutting down would.
class DroppingPools final : public TaskPools {
 public:
  // Lets a test switch spawn from running tasks to dropping them; blocking jobs are always
  // dropped.
  bool run_tasks = true;
  // Runs the task inline on the caller's thread, so its answer arrives before invoke_handler
  // returns.
  void spawn(std::move_only_function<void()> task) override {
    if (run_tasks) task();
  }
  void spawn_blocking(std::move_only_function<void()> /*job*/) override {}
};

TEST(Dispatcher, DroppedTasksAndJobsStillAnswerEveryCallOnce) {
  brivex_core::state::AppState state;
  auto pools = std::make_shared<DroppingPools>();
  // Built by hand rather than through the harness, since these pools never run anything later and
  // there is nothing to wait for.
  CommandDispatcher dispatcher(state, pools, std::make_shared<ScriptedPicker>());
  // The answers are collected synchronously: with tasks run inline or dropped, each answer must
  // exist when invoke_handler returns, and exactly one is expected.
  auto call = [&](std::string_view name) {
    std::vector<Answer> answers;
    EXPECT_TRUE(dispatcher.invoke_handler(
        name, CallArguments{}, [&answers](Answer answer) { answers.push_back(answer); }));
    EXPECT_EQ(answers.size(), 1U) << name;
    return answers.empty() ? std::string("none") : describe(answers.front());
  };
  // A stream on a broadcast of its own, towards a port where nothing answers.
  auto [sender, receiver] = brivex_core::audio::make_broadcast();
  // Port 9, with nothing listening there, gives the stream slot a real handle without a working
  // server.
  brivex_core::stream::StreamConfig config{"127.0.0.1", 9, "/live", "p", "n", 128, 48000, 2};
  **state.stream.lock() =
      brivex_core::stream::start_stream(std::move(receiver), config, state.stream_gain);
  // The blocking stop job is discarded, yet the call still answers once, with the dropped-job
  // text.
  EXPECT_EQ(call("stop_stream_cmd"), "error:Stop task failed: the job was dropped before it ran");
  // Status still answers normally after the dropped stop, with no connection and attempt 0.
  EXPECT_EQ(call("get_stream_status"),
            R"(ok:{"connected":false,"reconnecting":false,"failed":false,"attempt":0})");
  // From here, spawned tasks are dropped as well.
  pools->run_tasks = false;
  // The task that would ask the picker never runs, so the answer channel closes without a value.
  EXPECT_EQ(call("pick_folder"), "error:Folder picker failed: channel closed");
  // No recording is in the slot, yet the answer is the dropped-job text rather than "No recording
  // running", so the slot is checked inside the dropped task.
  EXPECT_EQ(call("stop_recording_cmd"),
            "error:Stop task failed: the job was dropped before it ran");
}

// Explicit nulls for channelL and channelR are accepted, and the failure comes from the device
// lookup.
TEST(Dispatcher, UnknownDeviceAnswersTheCaptureTextAndLeavesNoCapture) {
  DispatcherUnderTest under_test;
  EXPECT_EQ(
      describe(under_test.call("start_audio_capture",
                               R"({"deviceId":"no such device","channelL":null,"channelR":null})")),
      "error:Device not found: no such device");
  // The failed start left nothing in the capture slot.
  EXPECT_EQ(describe(under_test.call("get_capture_health")),
            R"(ok:{"capturing":false,"signal_present":false,"error":null})");
}

}  // namespace
}  // namespace brivex_studio_lib::commands
