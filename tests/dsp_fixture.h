// Reference values of the signal-processing tests, written by scripts/make_dsp_fixtures.py with
// scipy and numpy: one array per line, "name count v0 v1 ...".
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "matrix.h"

namespace corvane::test_support {

class DspFixture {
 public:
  explicit DspFixture(const std::string& file) {
    const std::string dir = std::string(CORVANE_TEST_FIXTURES) + "/dsp/";
    std::ifstream in(dir + file);
    if (!in) throw std::runtime_error("missing fixture " + dir + file);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string name;
      std::size_t count = 0;
      fields >> name >> count;
      std::vector<double> values(count);
      // strtod, unlike operator>>, reads the "nan" written for points outside the head.
      std::string token;
      for (double& v : values) {
        fields >> token;
        v = std::strtod(token.c_str(), nullptr);
      }
      arrays_[name] = std::move(values);
    }
  }

  const std::vector<double>& operator[](const std::string& name) const {
    const auto found = arrays_.find(name);
    if (found == arrays_.end()) throw std::runtime_error("fixture has no array " + name);
    return found->second;
  }

  RowMatrix matrix(const std::string& name, int rows) const {
    const std::vector<double>& v = (*this)[name];
    const int cols = static_cast<int>(v.size()) / rows;
    return Eigen::Map<const RowMatrix>(v.data(), rows, cols);
  }

 private:
  std::map<std::string, std::vector<double>> arrays_;
};

// Every element within 1e-9 relative to the largest reference magnitude (the absolute floor
// follows the input's scale, since raw blocks sit at DC offsets of tens of thousands of µV).
inline ::testing::AssertionResult close_to_reference(const RowMatrix& actual,
                                                     const RowMatrix& expected,
                                                     double scale = 0.0) {
  if (actual.rows() != expected.rows() || actual.cols() != expected.cols()) {
    return ::testing::AssertionFailure()
           << "shape " << actual.rows() << "x" << actual.cols() << " instead of " << expected.rows()
           << "x" << expected.cols();
  }
  if (scale <= 0.0) scale = std::max(1.0, expected.cwiseAbs().maxCoeff());
  for (Eigen::Index r = 0; r < expected.rows(); ++r) {
    for (Eigen::Index c = 0; c < expected.cols(); ++c) {
      const double e = expected(r, c);
      const double a = actual(r, c);
      if (std::isnan(e) && std::isnan(a)) continue;
      if (!(std::fabs(a - e) <= 1e-9 * std::max(scale, std::fabs(e)))) {
        return ::testing::AssertionFailure()
               << "at (" << r << ", " << c << "): " << a << " instead of " << e;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

inline RowMatrix as_row(const std::vector<double>& v) {
  return Eigen::Map<const RowMatrix>(v.data(), 1, static_cast<Eigen::Index>(v.size()));
}

}  // namespace corvane::test_support
