// Wire format of the Cyton stream as the USB dongle delivers it: 33-byte packets of signed 24-bit
// big-endian channel counts, and the conversion between microvolts and counts at a channel gain.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvane::emulator {

constexpr std::size_t PACKET_SIZE = 33;
constexpr std::uint8_t PACKET_START_BYTE = 0xA0;
constexpr std::uint8_t STOP_BYTE_STANDARD = 0xC0;  // aux bytes are accelerometer X, Y, Z
constexpr std::uint8_t STOP_BYTE_RAW_AUX = 0xC1;   // analog, digital and marker board modes
constexpr int CHANNELS_PER_PACKET = 8;
constexpr std::int32_t COUNT_MAX = 8388607;  // 2^23 - 1, positive full scale
constexpr std::int32_t COUNT_MIN = -8388608;
// The ADS1299 reference: full scale at gain g is +/- ADS_VREF_UV / g.
constexpr double ADS_VREF_UV = 4.5e6;

using Packet = std::array<std::uint8_t, PACKET_SIZE>;
using PacketCounts = std::array<std::int32_t, CHANNELS_PER_PACKET>;

struct PacketFields {
  std::uint8_t sample_number = 0;
  PacketCounts counts{};
  std::array<std::int16_t, 3> aux{};  // accelerometer X, Y, Z in raw LIS3DH counts, or zeros
  std::uint8_t stop_byte = STOP_BYTE_STANDARD;
};

// Writes the low 24 bits of `value` MSB first; values outside the 24-bit range are clamped first.
void put_int24_be(std::int32_t value, std::uint8_t* out);
// Reads a signed 24-bit big-endian value (sign-extended).
std::int32_t get_int24_be(const std::uint8_t* in);

Packet encode_packet(const PacketFields& fields);
PacketFields decode_packet(const Packet& packet);

// Microvolts per count at a gain, as BrainFlow scales them: 4.5e6 / (2^23 - 1) / gain.
double microvolts_per_count(int gain);
// Nearest count for an input voltage, clipped at the converter's full scale.
std::int32_t microvolts_to_counts(double microvolts, int gain);

// The firmware's Daisy averaging: each packet carries the mean of a chip's current and previous
// sample, which halves the data rate without aliasing as badly as dropping every other sample.
PacketCounts average_counts(const PacketCounts& previous, const PacketCounts& current);

}  // namespace corvane::emulator
