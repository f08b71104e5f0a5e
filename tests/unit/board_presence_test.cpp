// Telling that the board has gone: the decision over what is known (the port's device node, a
// failed write), which names can be looked at, BrainFlow's write error, and the default look at
// the device node on the real file system.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "hardware/board_presence.h"
#include "hardware/brainflow.h"

namespace corvane {
namespace {

// A vanished port wins over a failed write: port_present false gives "disappeared" whatever
// write_failed says. An unknown or present port with a failed write gives "no longer takes".
// Without a failed write or an absent port there is no message.
TEST(BoardLoss, DecisionNamesTheVanishedPortFirstThenAFailedWrite) {
  const std::string gone =
      "The board's port /dev/ttyUSB0 has disappeared: is the dongle unplugged?";
  const std::string unwritable =
      "The board's port /dev/ttyUSB0 no longer takes what is written to it: is the dongle "
      "unplugged?";
  struct Case {
    std::optional<bool> port_present;
    bool write_failed;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {false, false, gone},        {false, true, gone},
      {true, true, unwritable},    {std::nullopt, true, unwritable},
      {true, false, std::nullopt}, {std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(board_loss_message({"/dev/ttyUSB0", c.port_present, c.write_failed}), c.message)
        << "present=" << (c.port_present ? int(*c.port_present) : -1)
        << " write_failed=" << c.write_failed;
  }
}

// The counter proves the check runs once, for the /dev path only; "COM3", a bare "ttyUSB0" and the
// empty name are never looked at, so their presence stays unknown and gives no loss message.
TEST(BoardLoss, OnlyPathsAreLookedAtSoACOMNameNeverReadsAsVanished) {
  int looks = 0;
  const PortPresenceCheck nothing_there = [&looks](const std::string&) {
    ++looks;
    return false;
  };
  EXPECT_EQ(board_loss_evidence("/dev/ttyUSB0", false, nothing_there).port_present, false);
  EXPECT_EQ(looks, 1);
  for (const std::string port : {"COM3", "ttyUSB0", ""}) {
    const BoardLossEvidence evidence = board_loss_evidence(port, false, nothing_there);
    EXPECT_EQ(evidence.port_present, std::nullopt) << port;
    EXPECT_EQ(board_loss_message(evidence), std::nullopt) << port;
  }
  EXPECT_EQ(looks, 1);
}

// Only a BrainFlowError with exit code 4 counts; another code, or a std::runtime_error carrying
// the same text, does not.
TEST(BoardLoss, OnlyBrainFlowsWriteErrorCounts) {
  EXPECT_TRUE(is_board_write_error(BrainFlowError(4, "config_board failed")));
  EXPECT_FALSE(is_board_write_error(BrainFlowError(7, "prepare_session failed")));
  EXPECT_FALSE(is_board_write_error(std::runtime_error("BOARD_WRITE_ERROR (4)")));
}

TEST(BoardLoss, DefaultLookFindsANodeAndTakesALinkToAVanishedOneAsGone) {
  char dir[] = "/tmp/corvane-port-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string node = std::string(dir) + "/node";
  const std::string link = std::string(dir) + "/link";
  FILE* file = std::fopen(node.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  ASSERT_EQ(symlink(node.c_str(), link.c_str()), 0);
  // Setting an empty check makes port_presence_check hand back the default look at the file
  // system.
  set_port_presence_check({});
  const PortPresenceCheck look = port_presence_check();
  EXPECT_TRUE(look(node));
  EXPECT_TRUE(look(link));
  unlink(node.c_str());
  // Once the node is removed, the link left pointing at it also reads as gone, so the look follows
  // the link to its target rather than only checking that the link exists.
  EXPECT_FALSE(look(node));
  EXPECT_FALSE(look(link)) << "a link left by an ended emulator";
  unlink(link.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace corvane
