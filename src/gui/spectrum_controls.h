// The spectrum panel's Y maximum ("Auto" or fixed) and the hover readout that names the channel
// of the nearest curve with its frequency and amplitude. GUI thread only.
#pragma once

#include <QString>
#include <optional>
#include <vector>

class QHBoxLayout;
class QCPAxisRect;

namespace corvane {

// The "Y max:" label and combo, added to the spectrum header.
void build_spectrum_ymax_control(QHBoxLayout* header);
// Fills the combo with the maxima of the current scale (µV or dB) and selects Auto; called when
// the scale changes, since a maximum in one unit means nothing in the other.
void refill_spectrum_ymax_choices();
// Fixed Y maximum of the spectrum in the unit of its scale, or nothing for Auto.
void set_fft_fixed_y_max(std::optional<double> y_max);
// Shows or hides the Y-max control with the spectrum view (band power has its own fit).
void update_spectrum_ymax_visibility();

// The choices of a scale: µV for linear, dB for logarithmic.
std::vector<double> spectrum_ymax_choices(bool log_scale);

// The readout under the mouse: at most this far (pixels) from a curve's point.
inline constexpr double SPECTRUM_HOVER_RADIUS_PX = 24.0;
// Adds the readout to a freshly built spectrum plot.
void add_spectrum_hover(QCPAxisRect* plot);
// Updates the readout for the mouse at (x, y) in the plot area's pixels; hides it when no curve
// point lies within the radius.
void update_spectrum_hover(double x, double y);
// The readout's text ("EEG ch03 · 10.25 Hz · 4.21 µV"), empty while hidden.
QString spectrum_hover_text();

// Nearest point to (x, y) among curves given as pixel coordinates: the curve and point index, or
// nothing when none lies within `radius`.
struct NearestPoint {
  int curve = -1;
  int point = -1;
};
std::optional<NearestPoint> nearest_curve_point(const std::vector<std::vector<double>>& xs,
                                                const std::vector<std::vector<double>>& ys,
                                                double x, double y, double radius);

}  // namespace corvane
