// Two-dimensional sample arrays: one row per channel, one column per sample, stored row by row.
#pragma once

#include <Eigen/Dense>

namespace corvane {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

}  // namespace corvane
