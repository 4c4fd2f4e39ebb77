// The tests' report of a frame compared with its reference column by column: the strips
// of neighbouring columns whose error is above a floor, so that a few bad edge columns
// show where a whole-frame figure would hide them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace kvtest {

// " x..y (worst e)" for each strip of columns whose error is above floor; empty when
// there is none.
inline std::string columnsAbove(const std::vector<double> &error, double floor)
{
    std::ostringstream out;
    const size_t w = error.size();
    for (size_t x = 0; x < w;) {
        if (error[x] <= floor) {
            ++x;
            continue;
        }
        size_t end = x;
        double worst = 0;
        while (end < w && error[end] > floor)
            worst = std::max(worst, error[end++]);
        out << " " << x << ".." << end - 1 << " (worst " << worst << ")";
        x = end;
    }
    return out.str();
}

enum class Along { Columns, Rows };

// Each column's (or row's) mean error over the rows (columns) and colours of a frame
// (two top-down bgr24 frames of w x h).
inline std::vector<double> meanErrors(const unsigned char *ours, const unsigned char *want, int w, int h,
                                      Along along)
{
    const bool columns = along == Along::Columns;
    std::vector<double> mean(static_cast<size_t>(columns ? w : h), 0.0);
    const double samples = 3.0 * (columns ? h : w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t at = (static_cast<size_t>(y) * w + x) * 3 + c;
                mean[static_cast<size_t>(columns ? x : y)] += std::abs(ours[at] - want[at]) / samples;
            }
    return mean;
}

// The frames of two streams of top-down bgr24 frames of w x h whose columns (rows) are
// off each other by more than floor on average, one line each.
inline std::string framesOff(const std::vector<unsigned char> &ours, const std::vector<unsigned char> &want, int w,
                             int h, Along along, double floor, const std::string &label = "")
{
    const size_t frameBytes = static_cast<size_t>(w) * h * 3;
    std::string wrong;
    for (size_t f = 0; frameBytes > 0 && (f + 1) * frameBytes <= std::min(ours.size(), want.size()); ++f) {
        const std::string bad =
            columnsAbove(meanErrors(ours.data() + frameBytes * f, want.data() + frameBytes * f, w, h, along), floor);
        if (!bad.empty())
            wrong += "\n  " + label + "frame " + std::to_string(f) + (along == Along::Columns ? ", columns" : ", rows") +
                     bad;
    }
    return wrong;
}

} // namespace kvtest
