// The board emulator as a process: its stream lines in the log against the bytes that really
// came over the pseudo-terminal, and its end when the process that started it dies.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "emulator_fixture.h"

namespace corvane {
namespace {

using test_support::CytonEmulator;
using test_support::EmulatorOptions;

constexpr std::size_t PACKET_BYTES = 33;

// Reads what the port delivers until it has been quiet for `quiet`, or `bound` has passed.
std::size_t read_until_quiet(int fd, std::chrono::milliseconds quiet,
                             std::chrono::milliseconds bound = std::chrono::seconds(5)) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  std::size_t total = 0;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return total;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return total;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

TEST(EmulatorProcess, StreamLinesCountThePacketsThatCameOverTheLine) {
  CytonEmulator emulator(EmulatorOptions{{"--flat", "--no-daisy"}, /*log_commands=*/true});
  const int fd = open(emulator.port().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);

  ASSERT_EQ(write(fd, "b", 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(write(fd, "s", 1), 1);
  const std::size_t bytes = read_until_quiet(fd, std::chrono::milliseconds(200));
  ASSERT_TRUE(emulator.wait_for_stream_lines(2));
  auto lines = emulator.stream_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].start);
  EXPECT_EQ(lines[0].sent, 0u);
  EXPECT_FALSE(lines[1].start);
  EXPECT_GT(lines[1].sent, 0u);
  EXPECT_EQ(bytes, lines[1].sent * PACKET_BYTES);
  EXPECT_EQ(lines[1].dropped, 0u);
  EXPECT_EQ(lines[1].line_full, 0u);

  // A stream still running when the emulator is ended is closed by a last stop line.
  ASSERT_EQ(write(fd, "b", 1), 1);
  ASSERT_TRUE(emulator.wait_for_stream_lines(3));
  const std::size_t more =
      read_until_quiet(fd, std::chrono::milliseconds(100), std::chrono::milliseconds(200));
  emulator.stop();
  close(fd);
  lines = emulator.stream_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_FALSE(lines[3].start);
  EXPECT_GE(lines[3].sent * PACKET_BYTES, more);
  EXPECT_EQ(lines[3].total_sent, lines[1].sent + lines[3].sent);
  EXPECT_EQ(emulator.command_texts(), (std::vector<std::string>{"b", "s", "b"}));
}

bool gone_or_zombie(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, name, state;
  stat >> pid_text >> name >> state;
  return state == "Z";
}

TEST(EmulatorProcess, ExitsWhenTheProcessThatStartedItDies) {
  // sh starts the emulator, prints its pid and its own, and becomes `sleep`: killing that is a
  // test process that crashed.
  const std::string command = std::string("'") + CYTON_EMULATOR_PATH +
                              "' --exit-with-parent >/dev/null & echo $! $$; exec sleep 60";
  std::FILE* shell = popen(command.c_str(), "r");
  ASSERT_NE(shell, nullptr);
  int emulator_pid = -1, parent_pid = -1;
  ASSERT_EQ(std::fscanf(shell, "%d %d", &emulator_pid, &parent_pid), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it get going
  ASSERT_FALSE(gone_or_zombie(emulator_pid));

  kill(parent_pid, SIGKILL);
  pclose(shell);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!gone_or_zombie(emulator_pid) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const bool ended = gone_or_zombie(emulator_pid);
  if (!ended) kill(emulator_pid, SIGKILL);
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace corvane
