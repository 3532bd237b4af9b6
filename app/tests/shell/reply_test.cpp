/*
 * Tests Reply, which delivers one answer per shell command through a callback, together with
 * dispatch and json_quote. The fixture marks the test thread as main and builds Replies whose
 * callback records success, text and calling thread into answers_. Tests then check that the first
 * answer wins, that a dropped Reply fails its call, that a moved Reply answers once, and that
 * answers or dispatched work from a worker wait until this thread iterates the default GLib main
 * context.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main_thread.hpp"
#include "reply.hpp"

namespace brivex_studio_lib::shell {
namespace {

struct Answer {
  bool succeeded;
  std::string text;
  std::thread::id thread;
};

class ReplyTest : public ::testing::Test {
 protected:
  void SetUp() override { mark_main_thread(); }

  Reply make(const char* command) {
    return Reply(command, [this](bool ok, std::string text) {
      answers_.push_back({ok, std::move(text), std::this_thread::get_id()});
    });
  }

  // Runs the default main loop until `n` answers arrived or 15 s passed.
  void pump_until(std::size_t n) {
    // The 1 ms sleep keeps the non-blocking iteration from spinning hot; the deadline stops a lost
    // answer from hanging the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (answers_.size() < n && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::vector<Answer> answers_;
};

TEST_F(ReplyTest, AnswersOnTheMainThreadAreDeliveredAtOnce) {
  auto reply = make("get_stream_status");
  // Answered on the thread marked as main, the callback runs inside ok, so answers_ is already
  // filled when it returns.
  reply.ok("{\"connected\":false}");
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_TRUE(answers_[0].succeeded);
  EXPECT_EQ(answers_[0].text, "{\"connected\":false}");
  EXPECT_TRUE(reply.answered());
}

TEST_F(ReplyTest, OnlyTheFirstAnswerCounts) {
  auto reply = make("x");
  reply.fail("first");
  reply.ok("null");
  reply.fail("third");
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_FALSE(answers_[0].succeeded);
  EXPECT_EQ(answers_[0].text, "first");
}

TEST_F(ReplyTest, AReplyDroppedUnansweredFailsTheCall) {
  { auto reply = make("stop_stream_cmd"); }
  // Destroying a Reply that was never answered fails the call with a message naming the command.
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_FALSE(answers_[0].succeeded);
  EXPECT_EQ(answers_[0].text, "Command stop_stream_cmd ended without an answer");
}

TEST_F(ReplyTest, AMovedReplyAnswersOnceFromItsNewOwner) {
  auto reply = make("pick_folder");
  Reply moved = std::move(reply);
  EXPECT_TRUE(answers_.empty());
  moved.ok("\"/music\"");
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].text, "\"/music\"");
}

TEST_F(ReplyTest, AnswersFromOtherThreadsArePostedToTheMainThread) {
  auto reply = make("stop_recording_cmd");
  std::thread worker([reply = std::move(reply)]() mutable { reply.ok("[]"); });
  worker.join();
  // join guarantees ok has already run on the worker, so an empty answers_ here proves the answer
  // was posted rather than called.
  EXPECT_TRUE(answers_.empty()) << "delivered off the main thread";
  pump_until(1);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].thread, std::this_thread::get_id());
  EXPECT_EQ(answers_[0].text, "[]");
}

TEST_F(ReplyTest, DispatchRunsInOrderOnTheMainThread) {
  std::vector<int> order;
  std::thread worker([&] {
    // Five posts from one worker must run in posting order once this thread iterates the context.
    for (int i = 0; i < 5; ++i) dispatch([&order, i] { order.push_back(i); });
  });
  worker.join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (order.size() < 5 && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(JsonQuote, EscapesWhatJsonRequires) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"line\nbreak\ttab", "\"line\\nbreak\\ttab\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x1f", "\"\\u001f\""},
      {"No audio capture running \xE2\x80\x94 start", "\"No audio capture running \xE2\x80\x94 start\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_quote(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace brivex_studio_lib::shell
