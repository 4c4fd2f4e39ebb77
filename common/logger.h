// The program's single diagnostic channel.
#pragma once

enum {
    LVL_MGR = 0,
    LVL_INF = 1,
    LVL_FLW = 2,
    LVL_DEB = 3,
    LVL_ERR = 4,
    LVL_WRN = 5,
    LVL_BLK = 6,
    LVL_INT = 7,
    LVL_GFL = 8
};

// Bit n switches level n on. Fixed at build time; the delivered build has every level off.
#ifndef KV_LOG_MASK
#define KV_LOG_MASK 0
#endif

// Size of the formatting buffer: texts longer than LOG_BUFFER_SIZE - 1 are cut.
enum { LOG_BUFFER_SIZE = 112 };

void LOG_print(int level, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
