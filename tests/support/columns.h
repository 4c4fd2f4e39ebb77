// The tests' report of a frame compared with its reference column by column: the strips
// of neighbouring columns whose error is above a floor, so that a few bad edge columns
// show where a whole-frame figure would hide them.
#pragma once

#include <algorithm>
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

} // namespace kvtest
