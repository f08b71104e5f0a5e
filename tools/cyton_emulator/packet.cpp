// Packet encoding for the board emulator; see packet.h.
#include "packet.h"

#include <algorithm>
#include <cmath>

namespace corvane::emulator {

// Clamping first keeps out-of-range values at full scale instead of wrapping: 9,000,000 is sent as
// 7F FF FF, and -1 goes out as FF FF FF through its two's-complement low bits.
void put_int24_be(std::int32_t value, std::uint8_t* out) {
  const auto bits = static_cast<std::uint32_t>(std::clamp(value, COUNT_MIN, COUNT_MAX));
  out[0] = static_cast<std::uint8_t>((bits >> 16) & 0xFF);
  out[1] = static_cast<std::uint8_t>((bits >> 8) & 0xFF);
  out[2] = static_cast<std::uint8_t>(bits & 0xFF);
}

std::int32_t get_int24_be(const std::uint8_t* in) {
  std::uint32_t bits = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
  // Bit 23 is the sign; filling the top byte with ones turns FF FF FF back into -1.
  if (bits & 0x800000) bits |= 0xFF000000;
  return static_cast<std::int32_t>(bits);
}

Packet encode_packet(const PacketFields& fields) {
  Packet packet{};
  packet[0] = PACKET_START_BYTE;
  packet[1] = fields.sample_number;
  for (int ch = 0; ch < CHANNELS_PER_PACKET; ++ch)
    put_int24_be(fields.counts[ch], &packet[2 + 3 * ch]);
  // Channels fill bytes 2 to 25, so the three aux words take bytes 26 to 31, high byte first.
  for (int axis = 0; axis < 3; ++axis) {
    const auto bits = static_cast<std::uint16_t>(fields.aux[axis]);
    packet[26 + 2 * axis] = static_cast<std::uint8_t>(bits >> 8);
    packet[27 + 2 * axis] = static_cast<std::uint8_t>(bits & 0xFF);
  }
  packet[32] = fields.stop_byte;
  return packet;
}

PacketFields decode_packet(const Packet& packet) {
  PacketFields fields;
  fields.sample_number = packet[1];
  for (int ch = 0; ch < CHANNELS_PER_PACKET; ++ch)
    fields.counts[ch] = get_int24_be(&packet[2 + 3 * ch]);
  for (int axis = 0; axis < 3; ++axis) {
    // The int16 cast reads the two bytes as two's complement, so FF FF gives -1.
    fields.aux[axis] =
        static_cast<std::int16_t>((packet[26 + 2 * axis] << 8) | packet[27 + 2 * axis]);
  }
  fields.stop_byte = packet[32];
  return fields;
}

double microvolts_per_count(int gain) {
  // At gain 24 this is 4.5e6 / 8388607 / 24, about 0.0224 uV per count.
  return ADS_VREF_UV / COUNT_MAX / gain;
}

std::int32_t microvolts_to_counts(double microvolts, int gain) {
  const double counts = std::round(microvolts / microvolts_per_count(gain));
  if (!(counts < COUNT_MAX)) return COUNT_MAX;  // also catches NaN: an overloaded input rails
  if (counts < COUNT_MIN) return COUNT_MIN;
  return static_cast<std::int32_t>(counts);
}

PacketCounts average_counts(const PacketCounts& previous, const PacketCounts& current) {
  PacketCounts mean{};
  for (int ch = 0; ch < CHANNELS_PER_PACKET; ++ch) {
    // Counts within 24 bits keep the sum inside int32; the division truncates towards zero, giving
    // -1 for -3 and 0.
    mean[ch] = (previous[ch] + current[ch]) / 2;
  }
  return mean;
}

}  // namespace corvane::emulator
