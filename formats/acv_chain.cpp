/*
 * Plans and runs the audio conversion chain. make_plan works out, in a scratch Plan, the filters
 * that turn the source format, channel count and rate into the target ones, always in that order,
 * and tracks the buffer growth, the length ratio and the format and channel count the data ends
 * with. ACV_build_filters copies an accepted plan into the chain and zeroes the rate carry.
 * ACV_can_build runs the same plan silently and checks that it reaches the target.
 * ACV_apply_filters then calls the chain's filters in order over the caller's buffer, passing the
 * running format code from one filter to the next.
 */
#include "formats/acv.h"

#include "common/logger.h"

#include <climits>

namespace {

constexpr uint16_t kBigEndianBit = 0x1000;
constexpr uint16_t kSignedBit = 0x8000;
constexpr uint16_t kSizeMask = 0x00FF;
// Keeps the size and the big-endian bit, so a 16-bit target's byte order picks which widening
// filter is added.
constexpr uint16_t kSizeTargetMask = 0x10FF;
// Room for every filter a plan may try before it is found too long.
constexpr int kPlanCapacity = 64;
// Nine filters grow by at most 2^10; a plan past that is refused anyway, the cap only keeps
// the product from overflowing.
constexpr int kFactorCap = 1 << 20;

// Counts filters past ACV_MAX_FILTERS up to kPlanCapacity, so a plan that is too long is still
// measured and then refused instead of being cut short.
struct Plan {
    ACV_Filter filters[kPlanCapacity];
    int count = 0;
    int factor = 1;
    double ratio = 1.0;
    double rate_step = 0.0;
    uint64_t slow_from = 0; // the whole rates behind rate_step: output slow_to per slow_from
    uint64_t slow_to = 0;
    int channels = 0;       // channel count the data ends with
    uint16_t format = 0;    // format code the data ends with
    bool overflow = false;  // more filters than kPlanCapacity
};

struct FilterInfo {
    ACV_Filter filter;
    const char *name;
};

// The rate doubling and halving filters are missing here because plan_rate logs them once itself.
const FilterInfo kFilterNames[] = {
    {ACV_convert_endian, "ACV_convert_endian"}, {ACV_convert_sign, "ACV_convert_sign"},
    {ACV_convert8, "ACV_convert8"},             {ACV_convert16LSB, "ACV_convert16LSB"},
    {ACV_convert16MSB, "ACV_convert16MSB"},     {ACV_convert_stereo, "ACV_convert_stereo"},
    {ACV_convert_mono, "ACV_convert_mono"},     {ACV_rate_slow, "ACV_rate_slow"},
};

void log_adding(ACV_Filter filter)
{
    for (const FilterInfo &info : kFilterNames)
        if (info.filter == filter)
            LOG_print(LVL_FLW, "Adding filter: %s", info.name);
}

// Saturates rather than wraps: at factor 2^20, grow(plan, 2) sees 2^20 > 2^19 and keeps 2^20.
void grow(Plan &plan, int factor) { plan.factor = plan.factor > kFactorCap / factor ? kFactorCap : plan.factor * factor; }

// Adds one filter; the rate-doubling and halving filters are logged by the caller, once.
void add(Plan &plan, ACV_Filter filter, bool log, int factor = 1, double ratio = 1.0)
{
    // Further filters are dropped and only flagged; a plan flagged this way is refused by both
    // callers.
    if (plan.count == kPlanCapacity) {
        plan.overflow = true;
        return;
    }
    if (log)
        log_adding(filter);
    plan.filters[plan.count++] = filter;
    grow(plan, factor);
    plan.ratio *= ratio;
}

bool is_8bit(uint16_t format) { return (format & kSizeMask) == 8; }

void plan_format(Plan &plan, uint16_t src, uint16_t dst, bool log)
{
    uint16_t format = src;
    // 8-bit data has no byte order to swap; for an 8-bit source with a 16-bit target, the widening
    // filter sets the order.
    if (((src ^ dst) & kBigEndianBit) && !is_8bit(src)) {
        add(plan, ACV_convert_endian, log);
        format ^= kBigEndianBit;
    }
    if ((src ^ dst) & kSignedBit) {
        add(plan, ACV_convert_sign, log);
        format ^= kSignedBit;
    }
    if ((src & kSizeMask) != (dst & kSizeMask)) {
        switch (dst & kSizeTargetMask) {
        case 0x0008:
            add(plan, ACV_convert8, log, 1, 0.5);
            // Narrowing to 8 bits also clears the big-endian bit, so the tracked format matches an
            // ACV_FMT_U8/S8 code.
            format = uint16_t((format & ~(kSizeMask | kBigEndianBit)) | 0x08);
            break;
        case 0x0010:
            add(plan, ACV_convert16LSB, log, 2, 2.0);
            format = uint16_t((format & ~0x0008) | 0x0010);
            break;
        case 0x1010:
            add(plan, ACV_convert16MSB, log, 2, 2.0);
            format = uint16_t((format & ~0x0008) | 0x0010 | kBigEndianBit);
            break;
        default:
            break;
        }
    }
    plan.format = format;
}

void plan_channels(Plan &plan, int src, int dst, bool log)
{
    if (src != dst) {
        // Example: 1 to 4 channels adds two stereo filters (1 to 2 to 4). 6 to 2 adds one mono
        // filter (6 to 3), then stops because 3 is odd, logs the mismatch, and ends with 3
        // channels, which ACV_can_build rejects.
        while (src * 2 <= dst && !plan.overflow) {
            add(plan, ACV_convert_stereo, log, 2, 2.0);
            src *= 2;
        }
        while (src % 2 == 0 && src / 2 >= dst && !plan.overflow) {
            add(plan, ACV_convert_mono, log, 1, 0.5);
            src /= 2;
        }
        if (src != dst && log)
            LOG_print(LVL_FLW, "src_channels != dst_channels");
    }
    plan.channels = src;
}

void plan_rate(Plan &plan, uint32_t src, uint32_t dst, bool log)
{
    plan.rate_step = 0.0;
    // Rates in the same hundred count as equal: 44100 and 44199 both give 441, so no rate filter
    // is added.
    if (src / 100 == dst / 100)
        return;
    const bool falling = src > dst;
    if (log)
        LOG_print(LVL_FLW, falling ? "Adding filter: ACV_rate_div2" : "Adding filter: ACV_rate_mul2");
    const ACV_Filter step = falling ? ACV_rate_div2 : ACV_rate_mul2;
    const int step_factor = falling ? 1 : 2;
    const double step_ratio = falling ? 0.5 : 2.0;
    const uint64_t hi = falling ? src : dst;
    uint64_t lo = falling ? dst : src; // never 0 here; 64 bits so doubling cannot wrap
    // Doubles lo while it is at most about half of hi. Example, 22050 to 48000: one mul2 makes lo
    // 44100; 882 > 480 stops the loop; rate_step is 44100/48000 = 0.91875, and the ratio is 2 /
    // 0.91875, about 2.177.
    while (lo / 50 <= hi / 100 && !plan.overflow) {
        add(plan, step, false, step_factor, step_ratio);
        lo *= 2;
    }
    if (lo / 100 != hi / 100) {
        if (falling) {
            plan.rate_step = double(hi) / double(lo);
            plan.slow_from = hi, plan.slow_to = lo;
        } else {
            plan.rate_step = double(lo) / double(hi);
            plan.slow_from = lo, plan.slow_to = hi;
            // A step below 1 makes ACV_rate_slow produce more frames than it takes, up to twice as
            // many, so the buffer must allow for that growth.
            grow(plan, 2);
        }
        plan.ratio /= plan.rate_step;
        add(plan, ACV_rate_slow, log);
    }
}

// Which filters the conversion needs, in running order; valid only when the channel counts
// and rates are not 0.
void make_plan(Plan &plan, uint16_t src_format, int src_channels, uint32_t src_rate, uint16_t dst_format,
               int dst_channels, uint32_t dst_rate, bool log)
{
    plan_format(plan, src_format, dst_format, log);
    plan_channels(plan, src_channels, dst_channels, log);
    plan_rate(plan, src_rate, dst_rate, log);
}

bool holdable(uint8_t src_channels, uint32_t src_rate, uint8_t dst_channels, uint32_t dst_rate)
{
    return src_channels != 0 && dst_channels != 0 && src_rate != 0 && dst_rate != 0;
}

bool known_format(uint16_t format)
{
    switch (format) {
    case ACV_FMT_U8:
    case ACV_FMT_S8:
    case ACV_FMT_U16LSB:
    case ACV_FMT_S16LSB:
    case ACV_FMT_U16MSB:
    case ACV_FMT_S16MSB:
        return true;
    default:
        return false;
    }
}

} // namespace

int ACV_build_filters(ACV_Chain *chain, uint16_t src_format, uint8_t src_channels, uint32_t src_rate,
                      uint16_t dst_format, uint8_t dst_channels, uint32_t dst_rate)
{
    LOG_print(LVL_FLW, "convert from fmt %d chan %d rate %d to fmt %d chan %d rate %d", src_format,
              src_channels, int(src_rate), dst_format, dst_channels, int(dst_rate));
    // Reset before any check, so a refused chain is left inactive with an empty filter list.
    chain->active = 0;
    chain->filter_pos = 0;
    chain->filters[0] = nullptr;
    chain->buffer_factor = 1;
    chain->out_ratio = 1.0;
    chain->rate_step = 0.0;
    chain->src_channels = src_channels;
    chain->cur_channels = src_channels;
    chain->slow_from = 0;
    chain->slow_to = 0;
    for (int i = 0; i < ACV_MAX_FILTERS; ++i)
        chain->rate_seen[i] = chain->rate_made[i] = 0;

    // A zero count or rate would never end the doubling loops.
    if (!holdable(src_channels, src_rate, dst_channels, dst_rate)) {
        LOG_print(LVL_ERR, "**audio chain refused: zero channels or rate");
        return -1;
    }
    Plan plan;
    make_plan(plan, src_format, src_channels, src_rate, dst_format, dst_channels, dst_rate, true);
    if (plan.overflow || plan.count > ACV_MAX_FILTERS) {
        LOG_print(LVL_ERR, "**audio chain refused: needs %d filters, holds %d", plan.count, ACV_MAX_FILTERS);
        return -1;
    }

    chain->rate_step = plan.rate_step;
    // The whole rates give the exact count across runs; a pair beyond 32 bits (a rate
    // doubled past it) keeps the per-run arithmetic of rate_step alone.
    if (plan.slow_from <= UINT32_MAX && plan.slow_to <= UINT32_MAX) {
        chain->slow_from = uint32_t(plan.slow_from);
        chain->slow_to = uint32_t(plan.slow_to);
    }
    chain->buffer_factor = plan.factor;
    chain->out_ratio = plan.ratio;
    chain->filter_pos = plan.count;
    for (int i = 0; i < plan.count; ++i)
        chain->filters[i] = plan.filters[i];
    chain->filters[plan.count] = nullptr;
    // Only an active chain records its formats; buffer and length are cleared, so the caller must
    // set both before each ACV_apply_filters.
    if (plan.count > 0) {
        chain->active = 1;
        chain->src_format = src_format;
        chain->dst_format = dst_format;
        chain->length = 0;
        chain->buffer = nullptr;
    }
    return chain->active;
}

int ACV_can_build(uint16_t src_format, uint8_t src_channels, uint32_t src_rate, uint16_t dst_format,
                  uint8_t dst_channels, uint32_t dst_rate)
{
    if (!known_format(src_format) || !known_format(dst_format) ||
        !holdable(src_channels, src_rate, dst_channels, dst_rate))
        return 0;
    Plan plan;
    make_plan(plan, src_format, src_channels, src_rate, dst_format, dst_channels, dst_rate, false);
    // Building alone accepts a channel or format gap that no filter covers; this also demands that
    // the plan ends exactly at the target.
    return !plan.overflow && plan.count <= ACV_MAX_FILTERS && plan.channels == dst_channels &&
           plan.format == dst_format;
}

int ACV_apply_filters(ACV_Chain *chain)
{
    if (chain->buffer == nullptr) {
        LOG_print(LVL_FLW, "No buffer allocated for conversion");
        return -1;
    }
    // Set before the empty-chain check, so an inactive chain reports its input length unchanged.
    chain->out_length = chain->length;
    if (chain->filters[0] == nullptr)
        return 0;
    // Every intermediate length must fit an int and the buffer the caller sized.
    if (chain->length < 0 || chain->buffer_factor < 1 || chain->length > INT_MAX / chain->buffer_factor) {
        LOG_print(LVL_ERR, "**audio chunk of %d bytes cannot be converted", chain->length);
        return -1;
    }
    // Each run restarts from the source format and channel count, because the filters change both
    // as they go.
    uint16_t format = chain->src_format;
    chain->cur_channels = chain->src_channels;
    // filter_pos doubles as the slot that the rate filters use in rate_seen and rate_made. The
    // bound keeps the loop inside filters[] even if the null terminator were missing.
    for (chain->filter_pos = 0; chain->filter_pos <= ACV_MAX_FILTERS && chain->filters[chain->filter_pos];
         ++chain->filter_pos)
        chain->filters[chain->filter_pos](chain, &format);
    return 0;
}
