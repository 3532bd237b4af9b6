/*
 * Tests the updater's HTTPS client against a local test server that can serve, stall and redirect
 * paths and supplies its own CA bundle. One test checks that a single total time-out covers both a
 * direct stalled request and a redirect leading to it. The other checks that a download reached
 * through a redirect leaves only the final body in the caller's descriptor.
 */
#include "updater/https_client.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "https_test_server.hpp"

namespace brivex_studio_lib::updater {
namespace {

using namespace std::chrono_literals;

TEST(HttpsClient, TotalTimeOutBoundsTheWholeRedirectChain) {
  auto server = brivex_test::HttpsTestServer::start();
  ASSERT_TRUE(server) << server.error();
  server->put("slow/latest.json", "{}");
  server->stall("/slow/latest.json", 10);
  server->redirect("/a/latest.json", server->https_url("/slow/latest.json"));

  HttpsLimits limits;
  limits.total_timeout = 1s;
  // The second path redirects to the first, so both errors must name the stalled URL, showing the
  // limit spans the whole redirect chain rather than resetting per hop.
  for (const char* path : {"/slow/latest.json", "/a/latest.json"}) {
    auto started = std::chrono::steady_clock::now();
    auto answer = https_get(server->https_url(path), server->ca_bundle(), limits);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(answer) << path;
    EXPECT_TRUE(answer.error().starts_with("the update request to " + server->https_url("/slow/latest.json") +
                                           " failed: "))
        << answer.error();
    // The lower bound shows the failure came from the one-second time-out, not from an early
    // error.
    EXPECT_GE(took, 900ms) << path;
    EXPECT_LT(took, 6s) << path << ": the time-out did not hold";
  }
}

TEST(HttpsClient, DownloadKeepsOnlyTheFinalAnswer) {
  auto server = brivex_test::HttpsTestServer::start();
  ASSERT_TRUE(server) << server.error();
  server->put("final.bin", "final body");
  server->redirect("/first.bin", server->https_url("/final.bin"));
  char name[] = "/tmp/brivex-https-client-XXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  // 28 stale bytes outlast the 10-byte "final body", so the exact match below needs the download
  // to drop the old tail.
  ASSERT_EQ(::write(fd, "stale content that is longer", 28), 28);
  auto downloaded = https_download(server->https_url("/first.bin"), server->ca_bundle(), HttpsLimits{}, fd);
  ASSERT_TRUE(downloaded) << downloaded.error();
  std::string bytes(64, '\0');
  // pread reads from offset 0 whatever the descriptor's position after the download; the substring
  // keeps only the bytes actually read.
  auto got = ::pread(fd, bytes.data(), bytes.size(), 0);
  ::close(fd);
  EXPECT_EQ(bytes.substr(0, static_cast<std::size_t>(got)), "final body");
}

}  // namespace
}  // namespace brivex_studio_lib::updater
