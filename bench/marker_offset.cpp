// Marker offset: how far from the sample the board was sending at the moment a marker was pushed
// does the window place a marker from the network? Builds the real window, connects through the
// real BrainFlow library to the board emulator with its D11 pin raised every second, subscribes to
// an LSL marker outlet of this tool, and pushes a marker on it every 0.37 s stamped with the LSL
// clock at the push. The emulator's log names the packet of every pin rise and the moment it was
// due on the monotonic clock (which LSL's clock reads), so a line through those rises gives the
// board's sample at any moment. Prints, per marker and in total, the window's sample minus the
// board's sample at the push, and checks that the pin markers landed on the emulator's samples.
//
//   marker_offset [--mode cyton8|daisy16] [--seconds N]
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "../tests/integration/emulator_fixture.h"
#include "../tests/lsl_fixture.h"
#include "emulator_window.h"
#include "gui/app.h"
#include "hardware/acquisition.h"
#include "hardware/lsl_outlet.h"
#include "markers/lsl_markers.h"
#include "markers/marker.h"
#include "state.h"

namespace {

using namespace corvane;

void run_events(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double steady_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = "cyton8";
  int seconds = 30;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--mode" && i + 1 < argc) {
      mode = argv[++i];
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::max(5, std::atoi(argv[++i]));
    } else {
      std::cerr << "usage: marker_offset [--mode cyton8|daisy16] [--seconds N]\n";
      return 2;
    }
  }
  if (mode != "cyton8" && mode != "daisy16") {
    std::cerr << "usage: marker_offset [--mode cyton8|daisy16] [--seconds N]\n";
    return 2;
  }
  const int packets_per_sample = mode == "daisy16" ? 2 : 1;
  test_support::keep_lsl_discovery_on_this_machine();
  test_support::EmulatorOptions options;
  options.args = {"--trigger", "D11:1.0"};
  if (mode == "cyton8") options.args.push_back("--no-daisy");
  options.executable = CYTON_EMULATOR_PATH;
  options.log_commands = true;
  test_support::CytonEmulator emulator(options);
  state().TRIGGER_INPUTS = true;
  if (!tools::show_window_and_connect(emulator, mode, 1280, 720)) return 1;
  State& s = state();

  const std::string id = "corvane-marker-offset-" + std::to_string(getpid());
  LslMarkerOutlet outlet(id, id);
  const LslStreamInfo stream{id, "Markers", id, "", 1, false};
  subscribe_marker_stream(stream);
  std::map<std::string, long long> placed;
  std::vector<long long> pin_samples;
  s.marker_hub.subscribe([&](const Marker& marker) {
    if (marker.source == MarkerSource::Lsl) placed[marker.label] = marker.sample;
    if (marker.source == MarkerSource::Pin) pin_samples.push_back(marker.sample);
  });
  start_acquisition();
  QElapsedTimer wait;
  wait.start();
  while (!marker_stream_open(stream) && wait.elapsed() < 15000) run_events(50);
  if (!marker_stream_open(stream)) {
    std::cerr << "marker_offset: the window did not open the tool's marker stream\n";
    return 1;
  }
  run_events(3000);  // the clock model settles on the first seconds' stamps

  // LSL's clock against the monotonic one, read together (LSL reads the monotonic clock).
  const double lsl_minus_steady = lsl_clock_now() - steady_now();
  std::vector<std::pair<std::string, double>> pushes;
  QElapsedTimer run;
  run.start();
  for (int k = 0; run.elapsed() < seconds * 1000; ++k) {
    const std::string label = "probe " + std::to_string(k);
    const double now = lsl_clock_now();
    outlet.push(label, now);
    pushes.emplace_back(label, now);
    run_events(370);
  }
  run_events(1500);
  stop_acquisition();

  // The emulator's moments: "# 0.000 clock steady=S" and "# T trigger D11 packet=N".
  std::ifstream log(emulator.log_path());
  double start_steady = std::nan("");
  std::vector<std::pair<double, double>> rises;  // (LSL time, packet)
  for (std::string line; std::getline(log, line);) {
    double t = 0.0;
    unsigned long long packet = 0;
    char pin[8] = {};
    if (std::sscanf(line.c_str(), "# %*f clock steady=%lf", &t) == 1) start_steady = t;
    if (std::sscanf(line.c_str(), "# %lf trigger %7s packet=%llu", &t, pin, &packet) == 3) {
      rises.emplace_back(t, static_cast<double>(packet));
    }
  }
  if (std::isnan(start_steady) || rises.size() < 3) {
    std::cerr << "marker_offset: the emulator's log has no clock line or too few pin rises\n";
    return 1;
  }
  // The board's packet count against LSL time, by least squares over the rises.
  double mt = 0, mp = 0;
  for (auto& rise : rises) {
    rise.first += start_steady + lsl_minus_steady;
    mt += rise.first;
    mp += rise.second;
  }
  mt /= static_cast<double>(rises.size());
  mp /= static_cast<double>(rises.size());
  double stt = 0, stp = 0;
  for (const auto& rise : rises) {
    stt += (rise.first - mt) * (rise.first - mt);
    stp += (rise.first - mt) * (rise.second - mp);
  }
  const double packets_per_second = stp / stt;
  const auto board_sample_at = [&](double lsl_time) {
    return (mp + packets_per_second * (lsl_time - mt)) / packets_per_sample;
  };

  int pins_exact = 0;
  for (const auto& rise : rises) {
    const long long sample = static_cast<long long>(rise.second) / packets_per_sample;
    for (long long p : pin_samples) pins_exact += p == sample ? 1 : 0;
  }
  std::vector<double> offsets;
  for (const auto& push : pushes) {
    const auto found = placed.find(push.first);
    if (found == placed.end()) continue;
    offsets.push_back(static_cast<double>(found->second) - board_sample_at(push.second));
  }
  if (offsets.empty()) {
    std::cerr << "marker_offset: no marker was placed\n";
    return 1;
  }
  double mean = 0, largest = 0;
  for (double o : offsets) {
    mean += o;
    largest = std::max(largest, std::abs(o));
  }
  mean /= static_cast<double>(offsets.size());
  double var = 0;
  for (double o : offsets) var += (o - mean) * (o - mean);
  const double sd = std::sqrt(var / static_cast<double>(offsets.size()));
  std::printf(
      "%s: %zu markers pushed, %zu placed; board %.3f packets/s from %zu pin rises\n"
      "offset (window's sample - board's sample at the push), in samples: mean %+.2f, sd %.2f, "
      "largest %.2f\n"
      "pin markers on the emulator's samples: %d of %zu\n",
      mode.c_str(), pushes.size(), offsets.size(), packets_per_second, rises.size(), mean, sd,
      largest, pins_exact, rises.size());
  unsubscribe_all_marker_streams();
  return 0;
}
