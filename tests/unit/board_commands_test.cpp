// Pure rules of the board service: channel-setting commands, gains, summaries, Daisy replies,
// the port chooser's entries and the text-command echo. No QApplication, no board.
#include <gtest/gtest.h>

#include <QStringList>
#include <QVariant>
#include <optional>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "hardware/board_service.h"
#include "logging_utils.h"

namespace corvane {
namespace {

ChannelConfig with(void (*change)(ChannelConfig&)) {
  ChannelConfig record = make_default_channel_config();
  change(record);
  return record;
}

TEST(ChannelSettingCommand, BuildsTheNineCharacterCommand) {
  struct Case {
    int channel;
    ChannelConfig record;
    const char* expected;
  };
  const Case cases[] = {
      {1, make_default_channel_config(), "x1060110X"},
      {9, make_default_channel_config(), "xQ060110X"},
      {1, with([](ChannelConfig& r) { r.enabled = false; }), "x1160000X"},
      {16, with([](ChannelConfig& r) { r.gain = "0"; }), "xI000110X"},
      {3, with([](ChannelConfig& r) { r.srb1 = "1"; }), "x3060111X"},
      // Powered down: gain and input type stay, bias and both references are forced off.
      {2, with([](ChannelConfig& r) {
         r.enabled = false;
         r.gain = "3";
         r.input_type = "5";
         r.srb1 = "1";
       }),
       "x2135000X"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_channel_setting_command(c.channel, c.record), c.expected) << c.channel;
  }
  EXPECT_THROW(build_channel_setting_command(17, make_default_channel_config()), std::out_of_range);
  EXPECT_THROW(build_channel_setting_command(0, make_default_channel_config()), std::out_of_range);
}

TEST(ChannelSettingCommand, CustomChannelsAreOnlyTheActiveNonDefaultOnes) {
  std::vector<ChannelConfig> records = make_default_channel_configs();
  ASSERT_EQ(records.size(), 16u);
  records[2].srb1 = "1";       // channel 3: differs only in SRB1
  records[6].enabled = false;  // channel 7
  records[9].gain = "0";       // channel 10: inactive in 8-channel mode
  EXPECT_EQ(custom_channel_numbers(records, 8), (std::vector<int>{3, 7}));
  EXPECT_EQ(custom_channel_numbers(records, 16), (std::vector<int>{3, 7, 10}));
  EXPECT_TRUE(custom_channel_numbers(make_default_channel_configs(), 16).empty());

  // Fresh defaults: changing one record leaves the others alone.
  records = make_default_channel_configs();
  records[0].gain = "2";
  EXPECT_TRUE(is_default_eeg_channel_config(records[1]));
  EXPECT_EQ(channel_count_for_mode("cyton8"), 8);
  EXPECT_EQ(channel_count_for_mode("daisy16"), 16);
}

TEST(Gain, ValueLabelAndFullScale) {
  struct Case {
    const char* code;
    double value;
    const char* label;
    double fullscale_uv;
  };
  const Case cases[] = {
      {"0", 1.0, "1x", 4500000.0},  {"5", 12.0, "12x", 375000.0},
      {"6", 24.0, "24x", 187500.0}, {"9", 24.0, "24x", 187500.0},  // not in the table
      {"", 24.0, "24x", 187500.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(gain_code_to_value(c.code), c.value) << c.code;
    EXPECT_EQ(gain_code_to_label(c.code), c.label) << c.code;
    EXPECT_DOUBLE_EQ(ads1299_fullscale_uv_for_gain(c.code), c.fullscale_uv) << c.code;
  }
  EXPECT_DOUBLE_EQ(gain_code_to_value(3), 6.0);  // a code that is not text is read by its text
}

TEST(ChannelSummary, NamesEveryOptionByItsLabel) {
  EXPECT_EQ(channel_config_summary(1, make_default_channel_config()),
            "Ch1: ON, Gain=24x, Input=NORMAL, BIAS=include, SRB2=connect, SRB1=disconnect");
  const ChannelConfig odd = with([](ChannelConfig& r) {
    r.enabled = false;
    r.gain = "3";
    r.input_type = "9";  // no such option: written as it is
    r.bias = "0";
    r.srb2 = "0";
    r.srb1 = "1";
  });
  EXPECT_EQ(channel_config_summary(12, odd),
            "Ch12: OFF, Gain=6x, Input=9, BIAS=remove, SRB2=disconnect, SRB1=connect");
}

TEST(DaisyDetection, ReadsRepliesOfTheFirmware) {
  const std::string v_without_daisy =
      "OpenBCI V3 8-16 channel\nOn Board ADS1299 Device ID: 0x3E\nLIS3DH Device ID: 0x33\n"
      "Firmware: v3.1.2\n$$$";
  const std::string v_with_daisy =
      "OpenBCI V3 8-16 channel\nOn Board ADS1299 Device ID: 0x3E\nOn Daisy ADS1299 Device ID: "
      "0x3E\nLIS3DH Device ID: 0x33\nFirmware: v3.1.2\n$$$";
  struct Case {
    std::optional<std::string> reply;
    std::optional<bool> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \r\n\t", std::nullopt},
      {"16$$$", std::nullopt},  // C with the Daisy already attached says nothing about it
      {"daisy attached16$$$", true},
      {"no daisy to attach!8$$$", false},
      {"daisy removed$$$", false},
      {"no daisy attached", false},  // a missing phrase wins over a presence phrase
      {v_without_daisy, std::nullopt},
      {v_with_daisy, true},
      {"On Daisy ADS1299 Device ID: 0x00", false},
      {"ON\tDAISY  ADS1299\nDEVICE ID:0xFF", false},
      {"On Daisy ADS1299 Device ID: 0x3e", true},
      {"Daisy ADS1299 Device ID 0x3E", true},  // no "on ... id:" pattern, but both phrases
      {"Daisy present", true},
      {"16$$$\n" + v_with_daisy, true},  // mode reply and verify reply joined
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_daisy_detection(c.reply), c.expected)
        << quoted_form(c.reply.value_or("<none>"));
  }
}

TEST(ConnectionNotes, RateAndDaisy) {
  EXPECT_EQ(rate_note(250, 250), "FS = 250 Hz");
  EXPECT_EQ(rate_note(200, 250), "FS = 200 Hz (expected 250 Hz)");
  EXPECT_EQ(daisy_note("daisy16", true), " \u2022 Daisy detected");
  EXPECT_EQ(daisy_note("daisy16", std::nullopt), " \u2022 Daisy not verified");
  EXPECT_EQ(daisy_note("cyton8", std::nullopt), "");

  const BoardModeInfo eight = board_mode_info("cyton8");
  EXPECT_EQ(eight.board_id, CYTON_BOARD);
  EXPECT_EQ(eight.command, "c");
  const BoardModeInfo sixteen = board_mode_info("daisy16");
  EXPECT_EQ(sixteen.board_id, CYTON_DAISY_BOARD);
  EXPECT_EQ(sixteen.command, "C");
  EXPECT_EQ(sixteen.expected_rate, 125);
}

QStringList texts(const PortChoice& choice) {
  QStringList out;
  for (const PortEntry& entry : choice.entries) out << entry.text;
  return out;
}

TEST(PortChooser, EntriesAndCurrentEntry) {
  // Nothing listed, nothing remembered: the usual names, first one current.
  PortChoice choice = port_chooser_entries({}, "");
  EXPECT_EQ(texts(choice), QStringList({"COM9", "COM11", "/dev/ttyUSB0", "/dev/ttyUSB1"}));
  EXPECT_EQ(choice.entries[2].data, "/dev/ttyUSB0");
  EXPECT_EQ(choice.current_index, 0);

  const std::vector<SerialPortDescription> ports = {
      {"COM1", "Communications Port"}, {"COM30", "USB Serial"}, {"COM3", "FT231X USB UART"}};
  choice = port_chooser_entries(ports, "");
  EXPECT_EQ(choice.entries[1].text, "COM30  |  USB Serial");
  EXPECT_EQ(choice.entries[1].data, "COM30");
  EXPECT_EQ(choice.current_index, 0);
  // The shown text of an entry listed again keeps it current.
  EXPECT_EQ(port_chooser_entries(ports, "COM3  |  FT231X USB UART").current_index, 2);

  // The demo board comes first (current at start-up) and is not listed twice.
  const std::vector<SerialPortDescription> with_pty = {{"COM1", "Communications Port"},
                                                       {"/dev/pts/4", "pty"}};
  choice = port_chooser_entries(with_pty, "", "/dev/pts/4");
  EXPECT_EQ(texts(choice), QStringList({"/dev/pts/4  |  Emulated Cyton board (demo)",
                                        "COM1  |  Communications Port"}));
  EXPECT_EQ(choice.entries[0].data, "/dev/pts/4");
  EXPECT_EQ(choice.current_index, 0);
  // A port picked by the user stays current at the next refresh, with the demo still offered.
  choice = port_chooser_entries(with_pty, "COM1  |  Communications Port", "/dev/pts/4");
  EXPECT_EQ(choice.current_index, 1);
  EXPECT_EQ(port_chooser_entries({}, "", "/dev/pts/4").entries.size(), 1u);
}

// A remembered port missing at the next start was replaced by the first listed port (another
// device, which Connect would then open), and a name containing it (COM3 in COM30) was taken
// for it.
TEST(PortChooser, RememberedPortNotPresentIsKeptAsTypedNotReplaced) {
  const std::vector<SerialPortDescription> listed = {{"/dev/ttyS0", "ttyS0"},
                                                     {"/dev/ttyUSB70", "FT231X USB UART"},
                                                     {"COM30", "USB Serial"},
                                                     {"COM3", "FT231X USB UART"}};
  struct Case {
    std::vector<SerialPortDescription> ports;
    QString remembered;
    QString current_text;
    QString current_data;
    std::size_t entries;
  };
  const std::vector<Case> cases = {
      {listed, "/dev/ttyUSB7", "/dev/ttyUSB7  |  not present", "/dev/ttyUSB7", 5},
      {listed, "/dev/ttyUSB7  |  not present", "/dev/ttyUSB7  |  not present", "/dev/ttyUSB7", 5},
      {{}, "/dev/ttyACM3", "/dev/ttyACM3  |  not present", "/dev/ttyACM3", 1},
      {listed, "COM3", "COM3  |  FT231X USB UART", "COM3", 4},
      {listed, "/dev/ttyS0", "/dev/ttyS0  |  ttyS0", "/dev/ttyS0", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remembered.toStdString());
    const PortChoice choice = port_chooser_entries(c.ports, c.remembered);
    EXPECT_EQ(choice.entries.size(), c.entries);
    ASSERT_LT(static_cast<std::size_t>(choice.current_index), choice.entries.size());
    EXPECT_EQ(choice.entries[choice.current_index].text, c.current_text);
    EXPECT_EQ(choice.entries[choice.current_index].data, c.current_data);
  }
}

// Connect tried the first port listed, often a built-in UART, instead of the board's dongle.
TEST(PortChooser, UsbSerialDevicesComeBeforeBuiltInPorts) {
  const std::vector<SerialPortDescription> ports = {{"/dev/ttyS0", "ttyS0"},
                                                    {"/dev/ttyACM0", "Cyton dongle"},
                                                    {"/dev/ttyS1", "ttyS1"},
                                                    {"/dev/ttyUSB0", "FT231X USB UART"}};
  const PortChoice choice = port_chooser_entries(ports, "");
  EXPECT_EQ(texts(choice),
            QStringList({"/dev/ttyACM0  |  Cyton dongle", "/dev/ttyUSB0  |  FT231X USB UART",
                         "/dev/ttyS0  |  ttyS0", "/dev/ttyS1  |  ttyS1"}));
  EXPECT_EQ(choice.current_index, 0);
  for (const char* usb : {"/dev/ttyUSB3", "/dev/ttyACM0", "/dev/cu.usbserial-DM00", "ttyUSB0"}) {
    EXPECT_TRUE(is_usb_serial_device(usb)) << usb;
  }
  for (const char* other : {"/dev/ttyS0", "/dev/pts/4", "COM3", "/dev/ttyAMA0", ""}) {
    EXPECT_FALSE(is_usb_serial_device(other)) << other;
  }
}

// Reopening Device Setup while connected used to show the first listed port, not the one in use.
TEST(PortChooser, ConnectedPortIsCurrentWhetherListedOrNot) {
  const std::vector<SerialPortDescription> ports = {
      {"COM1", "Communications Port"}, {"COM30", "USB Serial"}, {"COM3", "FT231X USB UART"}};
  // Listed: that entry, by its data, not the substring match COM3 would give.
  PortChoice choice = port_chooser_entries(ports, "COM1  |  Communications Port", "", "COM3");
  EXPECT_EQ(choice.entries.size(), 3u);
  EXPECT_EQ(choice.current_index, 2);
  // Not enumerated (a typed name, a pseudo-terminal): added first and current.
  choice = port_chooser_entries(ports, "COM1  |  Communications Port", "/dev/pts/4", "/dev/pts/9");
  EXPECT_EQ(texts(choice), QStringList({"/dev/pts/9", "/dev/pts/4  |  Emulated Cyton board (demo)",
                                        "COM1  |  Communications Port", "COM30  |  USB Serial",
                                        "COM3  |  FT231X USB UART"}));
  EXPECT_EQ(choice.entries[0].data, "/dev/pts/9");
  EXPECT_EQ(choice.current_index, 0);
  // Nothing listed: the port in use alone, not the usual names.
  choice = port_chooser_entries({}, "", "", "/dev/ttyUSB3");
  EXPECT_EQ(texts(choice), QStringList({"/dev/ttyUSB3"}));
  EXPECT_EQ(choice.current_index, 0);
  choice = port_chooser_entries({}, "/dev/ttyUSB3", "", "/dev/ttyUSB3");
  EXPECT_EQ(texts(choice), QStringList({"/dev/ttyUSB3"}));
}

TEST(ChannelSettingRefused, ReadsTheLastMessageOfTheReply) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Success: Channel set for 2$$$", false},
      {"Failure: Communications timeout - Device failed to poll Host$$$", true},
      {"Failure: Err: too many chars$$$", true},
      {"  Failure: too few chars$$$\n", true},
      {"", false},  // no reply: BrainFlow's failure was already reported as such
      // Bytes of an earlier reply that came late are not this command's answer.
      {"OpenBCI V3 8-16 channel\nFirmware: v3.1.2\n$$$Failure: too few chars$$$", true},
      {"Failure: too few chars$$$Success: Channel set for 3$$$", false},
      {"Success: Channel set for 3$$$Failure: Err: 9th char not X", true},
      {"Channel Failure$$$", false},
  };
  for (const auto& [reply, refused] : cases) {
    EXPECT_EQ(channel_setting_refused(reply), refused) << reply;
  }
}

TEST(PortChooser, PortNameOfAnEntry) {
  struct Case {
    QVariant data;
    QString text;
    QString expected;
  };
  const Case cases[] = {
      {QString(" /dev/ttyUSB0 "), "/dev/ttyUSB0  |  FT231X", "/dev/ttyUSB0"},
      {QVariant(), "COM7  |  USB Serial Port", "COM7"},  // confirmed typed entry without data
      {QString("  "), " COM4 ", "COM4"},                 // blank data counts as none
      {QVariant(), "", ""},
      {QVariant(5), "COM5", "COM5"},  // data that is not text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(port_name_from_entry(c.data, c.text), c.expected) << c.text.toStdString();
  }
}

// Stands in for the board in the one step that talks to it.
class ScriptedBoard : public BoardInterface {
 public:
  std::string reply;
  bool fail = false;
  std::vector<std::string> received;

  void prepare_session() override {}
  std::string config_board(const std::string& config) override {
    received.push_back(config);
    if (fail) throw BrainFlowError(4, "config_board failed: BOARD_WRITE_ERROR (4)");
    return reply;
  }
  void start_stream(int) override {}
  RowMatrix get_board_data() override { return {}; }
  void stop_stream() override {}
  void release_session() override {}
  bool is_prepared() override { return true; }
  int board_id() const override { return CYTON_BOARD; }
};

TEST(SendBoardCommand, EchoesTheReplyOrWarnsAndNeverRaises) {
  ScriptedBoard board;
  board.reply = "updating channel settings to default$$$";

  testing::internal::CaptureStdout();
  EXPECT_EQ(send_board_command_to(&board, "d", "default EEG channel baseline", 0), board.reply);
  EXPECT_EQ(send_board_command_to(&board, "v", "", 0), board.reply);
  board.fail = true;
  EXPECT_EQ(send_board_command_to(&board, "x1060110X", "", 0), "");
  EXPECT_EQ(send_board_command_to(nullptr, "c", "8-channel Cyton mode", 0), "");
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(out,
            "config 'd' (default EEG channel baseline): 'updating channel settings to default$$$'\n"
            "config 'v': 'updating channel settings to default$$$'\n"
            "Board config warning 'x1060110X' (): config_board failed: BOARD_WRITE_ERROR (4)\n");
  EXPECT_EQ(board.received, (std::vector<std::string>{"d", "v", "x1060110X"}));
}

}  // namespace
}  // namespace corvane
