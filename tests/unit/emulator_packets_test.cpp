// Board emulator stream: 24-bit packet encoding, the packet sequence after `b` (counter,
// accelerometer, stop byte), channel inputs and gains as BrainFlow will scale them, the Daisy
// interleave with its two-sample mean, and the packet faults.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "emulator.h"
#include "packet.h"

namespace corvane::emulator {
namespace {

// What BrainFlow computes from a count at the gain its tracker holds.
double to_microvolts(std::int32_t count, int gain) {
  return count * microvolts_per_count(gain);
}

std::vector<PacketFields> decode_all(const std::vector<std::string>& chunks) {
  std::vector<PacketFields> packets;
  for (const std::string& chunk : chunks) {
    EXPECT_EQ(chunk.size(), PACKET_SIZE);
    if (chunk.size() != PACKET_SIZE) continue;
    Packet packet;
    std::copy(chunk.begin(), chunk.end(), packet.begin());
    EXPECT_EQ(packet[0], PACKET_START_BYTE);
    packets.push_back(decode_packet(packet));
  }
  return packets;
}

EmulatorConfig flat_config(bool daisy) {
  EmulatorConfig config;
  config.signal = SignalKind::flat;
  config.firmware.daisy_present = daisy;
  return config;
}

// Sends `setup` while idle, starts the stream at t = 0 and returns the first `count` packets.
std::vector<PacketFields> stream(Emulator& emulator, const std::string& setup, int count) {
  emulator.receive(setup, 0.0);
  emulator.take_output(0.0);
  emulator.receive("b", 0.0);
  return decode_all(emulator.take_output((count + 0.5) * PACKET_PERIOD_S));
}

TEST(EmulatorPacketsTest, Int24IsSignedBigEndianAndRoundTrips) {
  struct Case {
    std::int32_t value;
    std::uint8_t bytes[3];
  };
  const Case cases[] = {
      {0, {0x00, 0x00, 0x00}},         {1, {0x00, 0x00, 0x01}},
      {-1, {0xFF, 0xFF, 0xFF}},        {0x123456, {0x12, 0x34, 0x56}},
      {-0x123456, {0xED, 0xCB, 0xAA}}, {COUNT_MAX, {0x7F, 0xFF, 0xFF}},
      {COUNT_MIN, {0x80, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    std::uint8_t out[3];
    put_int24_be(c.value, out);
    EXPECT_EQ(out[0], c.bytes[0]) << c.value;
    EXPECT_EQ(out[1], c.bytes[1]) << c.value;
    EXPECT_EQ(out[2], c.bytes[2]) << c.value;
    EXPECT_EQ(get_int24_be(out), c.value);
  }
  // Out of range saturates rather than wrapping to the opposite sign.
  std::uint8_t out[3];
  put_int24_be(9'000'000, out);
  EXPECT_EQ(get_int24_be(out), COUNT_MAX);
  put_int24_be(-9'000'000, out);
  EXPECT_EQ(get_int24_be(out), COUNT_MIN);
}

TEST(EmulatorPacketsTest, CountsGiveBackTheMicrovoltsAtEveryGainAndClipAtFullScale) {
  for (int gain : {1, 2, 4, 6, 8, 12, 24}) {
    for (double uv : {100.0, -250.5, 1234.5}) {
      const std::int32_t count = microvolts_to_counts(uv, gain);
      EXPECT_LE(std::fabs(to_microvolts(count, gain) - uv), microvolts_per_count(gain) / 2)
          << uv << " uV at gain " << gain;
    }
  }
  EXPECT_EQ(microvolts_to_counts(187'500.0, 24), COUNT_MAX);  // 4.5 V / 24
  EXPECT_EQ(microvolts_to_counts(-1e7, 1), COUNT_MIN);
}

TEST(EmulatorPacketsTest, StreamHasCounterAccelEveryTenthPacketAndFlatValues) {
  Emulator emulator(flat_config(false));
  const auto packets = stream(emulator, "", 300);
  ASSERT_EQ(packets.size(), 300u);
  for (std::size_t k = 0; k < packets.size(); ++k) {
    const PacketFields& p = packets[k];
    EXPECT_EQ(p.sample_number, k % 256) << k;
    EXPECT_EQ(p.stop_byte, STOP_BYTE_STANDARD) << k;
    const bool has_accel = k % ACCEL_EVERY_N_PACKETS == 0;
    EXPECT_EQ(p.aux[0] != 0, has_accel) << k;  // BrainFlow only takes accel with X != 0
    EXPECT_EQ(p.aux[2] != 0, has_accel) << k;
    for (int ch = 0; ch < CHANNELS_PER_PACKET; ++ch) {
      EXPECT_NEAR(to_microvolts(p.counts[ch], 24), 100.0 * (ch + 1), 0.02) << k;
    }
  }
}

// In digital-read mode the aux words carry the pins: word 0 = D11 << 8 | D12, word 1 = D17 in its
// low byte; the log names each rising pin with its packet since `b`.
TEST(EmulatorPacketsTest, DigitalModeCarriesTheTriggerScheduleAndLogsEachRise) {
  EmulatorConfig config = flat_config(false);
  config.triggers = {{TriggerSchedule::Pin::d11, 0.2, 1}, {TriggerSchedule::Pin::d17, 0.6, 3}};
  Emulator emulator(config);
  emulator.take_log();
  const auto packets = stream(emulator, "/3", 160);
  ASSERT_EQ(packets.size(), 160u);
  std::vector<std::pair<int, std::uint64_t>> rises;
  for (const LogEntry& entry : emulator.take_log()) {
    if (entry.trigger)
      rises.emplace_back(static_cast<int>(entry.trigger->pin), entry.trigger->packet);
  }
  EXPECT_EQ(rises,
            (std::vector<std::pair<int, std::uint64_t>>{{0, 50}, {0, 100}, {0, 150}, {2, 150}}));
  for (std::size_t k = 0; k < packets.size(); ++k) {
    EXPECT_EQ(packets[k].stop_byte, STOP_BYTE_RAW_AUX) << k;
    const bool d11 = k == 50 || k == 100 || k == 150;
    const bool prog = k >= 150 && k < 153;
    EXPECT_EQ(packets[k].aux[0], d11 ? 0x100 : 0) << k;
    EXPECT_EQ(packets[k].aux[1], prog ? 1 : 0) << k;
    EXPECT_EQ(packets[k].aux[2], 0) << k;
  }
}

TEST(EmulatorPacketsTest, PacketsFollowTheClockWithoutDrift) {
  Emulator emulator(flat_config(false));
  emulator.receive("b", 10.0);
  // Polled late and unevenly, the stream still holds exactly one packet per 4 ms since `b`.
  std::size_t total = 0;
  for (double t : {10.0105, 10.013, 10.5, 11.7, 13.9999, 14.0001})
    total += emulator.take_output(t).size();
  EXPECT_EQ(total, 1000u);
  EXPECT_NEAR(emulator.next_deadline(), 14.004, 1e-9);
}

TEST(EmulatorPacketsTest, GainChangeMidStreamRestartsCounterAndKeepsMicrovolts) {
  Emulator emulator(flat_config(false));
  stream(emulator, "", 20);
  emulator.receive("x1040110X", 0.1);  // channel 1 to gain 8
  const auto packets = decode_all(emulator.take_output(0.1 + 5.5 * PACKET_PERIOD_S));
  ASSERT_EQ(packets.size(), 5u);
  for (std::size_t k = 0; k < packets.size(); ++k) {
    EXPECT_EQ(packets[k].sample_number, k);
    EXPECT_NEAR(to_microvolts(packets[k].counts[0], 8), 100.0, microvolts_per_count(8));
    EXPECT_NEAR(to_microvolts(packets[k].counts[1], 24), 200.0, microvolts_per_count(24));
  }
}

TEST(EmulatorPacketsTest, ChannelSettingsShapeWhatTheChannelReads) {
  struct Case {
    const char* setup;
    double expected_uv;  // on channel 1 over the first 128 packets (first half-period of tones)
    double tolerance_uv;
  };
  const Case cases[] = {
      {"1", 0.0, 0.0},             // powered down
      {"x1160110X", 0.0, 0.0},     // powered down by the channel command
      {"x1061110X", 0.0, 3.0},     // shorted input: amplifier noise only
      {"x1065110X", 1875.0, 3.0},  // test signal, first half of its square wave
  };
  for (const Case& c : cases) {
    Emulator emulator(flat_config(false));
    const auto packets = stream(emulator, c.setup, 128);
    ASSERT_EQ(packets.size(), 128u);
    for (std::size_t k = 0; k < packets.size(); ++k) {
      EXPECT_NEAR(to_microvolts(packets[k].counts[0], 24), c.expected_uv, c.tolerance_uv)
          << c.setup << " packet " << k;
    }
  }
}

// RMS of the 31.25 Hz component of one slot's samples (µV at gain 24), `step` packets apart
// from packet `first`, over whole periods of the tone.
double tone_rms_uv(const std::vector<PacketFields>& packets, std::size_t first, std::size_t step,
                   int slot, std::size_t count) {
  const double fs = SAMPLE_RATE_HZ / static_cast<double>(step);
  double re = 0.0, im = 0.0;
  for (std::size_t n = 0; n < count; ++n) {
    const double x = to_microvolts(packets[first + n * step].counts[slot], 24);
    const double phase = 2.0 * M_PI * 31.25 * static_cast<double>(n) / fs;
    re += x * std::cos(phase);
    im += x * std::sin(phase);
  }
  return std::sqrt(2.0) * std::hypot(re, im) / static_cast<double>(count);
}

TEST(EmulatorPacketsTest, LeadOffToneFollowsTheMeasuredResponseOnBoardAndDaisyChannels) {
  // From the response measured with resistors: 20 µV shorted, 235.25 µV at 50 kOhm, 455.46 µV
  // at 100 kOhm, 697.39 µV at 200 kOhm and 2.4193 µV per kOhm above. 5 kOhm: 20 + 5 x 4.305;
  // 60 kOhm: 235.25 + 10 x 4.4042; 300 kOhm: 697.39 + 100 x 2.4193.
  struct Resistor {
    int channel;
    double kohm, tone_uv;
  };
  const Resistor resistors[] = {{1, 5.0, 41.525},
                                {2, 60.0, 279.292},
                                {3, 300.0, 939.32},
                                {9, 5.0, 41.525},
                                {10, 60.0, 279.292}};
  for (const bool daisy : {false, true}) {
    EmulatorConfig config = flat_config(daisy);
    for (const Resistor& r : resistors) config.impedance_kohm[r.channel - 1] = r.kohm;
    Emulator emulator(config);
    const auto packets =
        stream(emulator, daisy ? "z101Zz201Zz301ZzQ01ZzW01Z" : "z101Zz201Zz301Z", 160);
    ASSERT_EQ(packets.size(), 160u);
    for (const Resistor& r : resistors) {
      if (r.channel > 8 && !daisy) continue;
      // With the Daisy, odd packets carry channels 1-8 and even ones 9-16, at 125 Hz each; the
      // first pair is left out, as its mean starts afresh.
      const std::size_t first = daisy ? (r.channel > 8 ? 2 : 3) : 0;
      const std::size_t step = daisy ? 2 : 1;
      EXPECT_NEAR(tone_rms_uv(packets, first, step, (r.channel - 1) % 8, 64), r.tone_uv, 0.05)
          << (daisy ? "Daisy" : "Cyton") << " channel " << r.channel;
    }
  }
  EXPECT_DOUBLE_EQ(lead_off_tone_rms_uv(0.0), 20.0);
}

TEST(EmulatorPacketsTest, TestSignalIsASquareWaveOf256Samples) {
  Emulator emulator(flat_config(false));
  const auto packets = stream(emulator, "-", 512);
  ASSERT_EQ(packets.size(), 512u);
  for (std::size_t k : {0u, 127u, 128u, 255u, 256u, 511u}) {
    const double expected = (k / 128) % 2 == 0 ? 1875.0 : -1875.0;
    EXPECT_NEAR(to_microvolts(packets[k].counts[3], 24), expected, 3.0) << k;
  }
}

TEST(EmulatorPacketsTest, RailedChannelReadsPositiveFullScaleAtAnyGain) {
  EmulatorConfig config = flat_config(false);
  config.railed[2] = true;
  Emulator emulator(config);
  const auto packets = stream(emulator, "x3000110X", 3);
  ASSERT_EQ(packets.size(), 3u);
  for (const auto& p : packets) {
    EXPECT_EQ(p.counts[2], COUNT_MAX);
    EXPECT_NE(p.counts[1], COUNT_MAX);
  }
}

TEST(EmulatorPacketsTest, DaisyInterleavesChipsByCounterParity) {
  Emulator emulator(flat_config(true));
  const auto packets = stream(emulator, "", 40);
  ASSERT_EQ(packets.size(), 40u);
  for (std::size_t k = 0; k < packets.size(); ++k) {
    const int first_channel = k % 2 == 0 ? 9 : 1;  // even: Daisy channels 9-16
    for (int ch = 0; ch < CHANNELS_PER_PACKET; ++ch) {
      EXPECT_NEAR(to_microvolts(packets[k].counts[ch], 24), 100.0 * (first_channel + ch), 0.02)
          << "packet " << k << " slot " << ch;
    }
  }
}

TEST(EmulatorPacketsTest, DaisyPacketsCarryTheTwoSampleMean) {
  // Channel 9 on the test signal: +1875 µV for conversions 0-127, -1875 µV from 128 on.
  Emulator emulator(flat_config(true));
  const auto packets = stream(emulator, "xQ065110X", 132);
  ASSERT_EQ(packets.size(), 132u);
  // The mean of conversions (k-1, k) is zero where the square wave flips between them.
  const std::pair<std::size_t, double> expected[] = {{126, 1875.0}, {128, 0.0}, {130, -1875.0}};
  for (const auto& [packet, uv] : expected) {
    EXPECT_NEAR(to_microvolts(packets[packet].counts[0], 24), uv, 0.05) << "packet " << packet;
  }
  EXPECT_EQ(average_counts({-3, 5, COUNT_MAX}, {-4, 6, COUNT_MAX}),
            (PacketCounts{-3, 5, COUNT_MAX}));
}

TEST(EmulatorPacketsTest, DetachingTheDaisyGivesBoardChannelsInEveryPacket) {
  Emulator emulator(flat_config(true));
  const auto packets = stream(emulator, "c", 4);
  ASSERT_EQ(packets.size(), 4u);
  for (const auto& p : packets) EXPECT_NEAR(to_microvolts(p.counts[0], 24), 100.0, 0.02);
}

TEST(EmulatorPacketsTest, DroppedPacketsLeaveGapsInTheCounter) {
  EmulatorConfig config = flat_config(false);
  config.drop_rate = 0.5;
  Emulator emulator(config);
  const auto packets = stream(emulator, "", 200);
  EXPECT_GT(packets.size(), 50u);
  EXPECT_LT(packets.size(), 150u);
  for (std::size_t k = 1; k < packets.size(); ++k) {
    EXPECT_NE(packets[k].sample_number, packets[k - 1].sample_number);
  }
}

TEST(EmulatorPacketsTest, GarbageComesBeforeIntactPacketsAndHoldsNoStartByte) {
  EmulatorConfig config = flat_config(false);
  config.garbage_rate = 1.0;
  Emulator emulator(config);
  emulator.receive("b", 0.0);
  const auto chunks = emulator.take_output(50.5 * PACKET_PERIOD_S);
  ASSERT_EQ(chunks.size(), 50u);
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    const std::string& chunk = chunks[k];
    ASSERT_GT(chunk.size(), PACKET_SIZE);
    const std::size_t stray = chunk.size() - PACKET_SIZE;
    EXPECT_EQ(chunk.find(static_cast<char>(PACKET_START_BYTE)), stray);
    EXPECT_EQ(static_cast<std::uint8_t>(chunk[stray + 1]), k);
    EXPECT_EQ(static_cast<std::uint8_t>(chunk.back()), STOP_BYTE_STANDARD);
  }
}

TEST(EmulatorPacketsTest, StallStopsPacketsUntilTheNextStart) {
  EmulatorConfig config = flat_config(false);
  config.stall_after_s = 0.1;
  Emulator emulator(config);
  emulator.receive("b", 0.0);
  EXPECT_EQ(emulator.take_output(5.0).size(), 25u);
  EXPECT_TRUE(std::isinf(emulator.next_deadline()));  // nothing to wake up for
  emulator.receive("V", 5.0);
  EXPECT_EQ(emulator.take_output(5.0), std::vector<std::string>{"v3.1.5$$$"});
  emulator.receive("sb", 6.0);
  EXPECT_EQ(emulator.take_output(10.0).size(), 25u);
}

TEST(EmulatorPacketsTest, TimedStallResumesOncePerStartWithoutACounterGap) {
  EmulatorConfig config = flat_config(false);
  config.stall_after_s = 0.1;
  config.stall_for_s = 1.0;
  Emulator emulator(config);
  emulator.receive("b", 0.0);
  EXPECT_EQ(emulator.take_output(1.1).size(), 25u);  // 0.1 s of packets, then silence
  const auto resumed = decode_all(emulator.take_output(1.2));
  ASSERT_EQ(resumed.size(), 25u);
  EXPECT_EQ(resumed.front().sample_number, 25);
  EXPECT_EQ(resumed.back().sample_number, 49);
  EXPECT_EQ(emulator.take_output(3.2).size(), 500u);  // no second stall in the same run

  emulator.receive("sb", 4.0);
  EXPECT_EQ(emulator.take_output(5.0).size(), 25u);  // a new start stalls again
  EXPECT_EQ(emulator.take_output(5.2).size(), 25u);
}

// A host counts lost packets from gaps in the counter; the emulator's tally must say the same.
TEST(EmulatorPacketsTest, TallyOfSentAndDroppedMatchesTheCounterGapsOnTheWire) {
  EmulatorConfig config = flat_config(false);
  config.drop_rate = 0.3;
  Emulator emulator(config);
  emulator.receive("b", 0.0);
  const auto packets = decode_all(emulator.take_output(1.0 + PACKET_PERIOD_S / 2));
  emulator.receive("s", 1.0 + PACKET_PERIOD_S / 2);
  EXPECT_TRUE(emulator.take_output(2.0).empty());

  int expected_counter = 0;
  std::uint64_t gaps = 0;
  for (const auto& p : packets) {
    gaps += static_cast<std::uint8_t>(p.sample_number - expected_counter);
    expected_counter = (p.sample_number + 1) & 0xFF;
  }
  gaps += static_cast<std::uint8_t>(250 - expected_counter);  // dropped after the last one sent

  const auto log = emulator.take_log();
  ASSERT_EQ(log.size(), 4u);  // b, start, s, stop
  EXPECT_EQ(log[0].command->text, "b");
  ASSERT_TRUE(log[1].stream);
  EXPECT_EQ(log[1].stream->kind, StreamEvent::Kind::start);
  EXPECT_EQ(log[1].stream->run.sent + log[1].stream->run.dropped, 0u);
  EXPECT_EQ(log[2].command->text, "s");
  ASSERT_TRUE(log[3].stream);
  const StreamEvent& stop = *log[3].stream;
  EXPECT_EQ(stop.kind, StreamEvent::Kind::stop);
  EXPECT_EQ(stop.run.sent, packets.size());
  EXPECT_EQ(stop.run.sent + stop.run.dropped, 250u);
  EXPECT_EQ(stop.run.dropped, gaps);
  EXPECT_GT(stop.run.dropped, 0u);
  EXPECT_EQ(stop.total.sent, stop.run.sent);
  EXPECT_FALSE(emulator.final_stop(2.0));

  // A second run counts afresh while the totals go on; one still running is closed at the end.
  emulator.receive("b", 2.0);
  const std::size_t second = emulator.take_output(2.4 + PACKET_PERIOD_S / 2).size();
  const auto last = emulator.final_stop(2.5);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->run.sent, second);
  EXPECT_EQ(last->run.sent + last->run.dropped, 100u);
  EXPECT_EQ(last->total.sent, packets.size() + second);
  EXPECT_EQ(last->total.sent + last->total.dropped, 350u);
}

TEST(EmulatorPacketsTest, ResetAndRestartingStartCloseTheRunningStream) {
  Emulator emulator(flat_config(false));
  emulator.receive("b", 0.0);
  emulator.take_output(0.1);
  emulator.receive("b", 0.1);  // a second start without a stop
  emulator.take_output(0.2);
  emulator.receive("v", 0.2);
  emulator.receive("s", 1.0);  // after the reset: nothing was running any more
  emulator.take_output(2.0);
  std::vector<std::string> lines;
  for (const auto& entry : emulator.take_log()) {
    if (entry.command) lines.push_back(entry.command->text);
    if (entry.stream) {
      lines.push_back((entry.stream->kind == StreamEvent::Kind::start ? "start " : "stop ") +
                      std::to_string(entry.stream->run.sent));
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"b", "start 0", "b", "stop 25", "start 0", "v",
                                             "stop 25", "s"}));
}

TEST(EmulatorPacketsTest, ALateStopSendsItsPacketsAfterTheStopAndEndsTheRunAfterThem) {
  EmulatorConfig config = flat_config(false);
  config.packets_after_stop = 1;
  Emulator emulator(config);
  emulator.receive("b", 0.0);
  EXPECT_EQ(emulator.take_output(0.101).size(), 25u);
  emulator.receive("s", 0.101);
  const auto late = decode_all(emulator.take_output(1.0));
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].sample_number, 25);
  EXPECT_EQ(emulator.last_output_packets(), std::vector<long long>{25});
  std::vector<std::string> lines;
  for (const auto& entry : emulator.take_log()) {
    if (entry.stream && entry.stream->kind == StreamEvent::Kind::stop)
      lines.push_back("stop " + std::to_string(entry.stream->run.sent));
    if (entry.command) lines.push_back(entry.command->text);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"b", "s", "stop 26"}));
  // A new start begins at 0, with no packet of the old stream after it.
  emulator.receive("b", 1.0);
  EXPECT_EQ(decode_all(emulator.take_output(1.0 + 2.5 * PACKET_PERIOD_S))[0].sample_number, 0);
}

}  // namespace
}  // namespace corvane::emulator
