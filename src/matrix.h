// Two-dimensional sample arrays: one row per channel, one column per sample, stored row by row.
#pragma once

#include <Eigen/Dense>

namespace corvane {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
// Columns of a sample ring, read in place, or of a copy of them where they wrap round its end.
using RingColumns = Eigen::Block<const RowMatrix, Eigen::Dynamic, Eigen::Dynamic, false>;

}  // namespace corvane
