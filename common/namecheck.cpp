/*
 * Checks names against a fixed set of letters, digits and underscore, and turns seconds into
 * minutes:seconds:hundredths text. Both trace their steps through LOG_print, which prints only the
 * levels switched on at build time.
 */
#include "common/namecheck.h"

#include "common/logger.h"

#include <cmath>

namespace {
const char kAllowed[] = "_abcdefghijklmnopqrstuvwxyz0123456789";
}

bool ValidateName(wxString name, wxString &message)
{
    const wxString allowed(kAllowed);
    for (size_t i = 0; i < name.length(); ++i) {
        wxUniChar c = name[i];
        // Only ASCII A to Z are lowered; any other capital, such as É, finds no match and is
        // refused.
        wxUniChar lower = (c >= 'A' && c <= 'Z') ? wxUniChar(c.GetValue() - 'A' + 'a') : c;
        if (allowed.Find(lower) != wxNOT_FOUND)
            continue;
        // The check stops at the first refused character, and a space gets its own message.
        wxString bad(c);
        LOG_print(LVL_ERR, "\n  Invalid character %s", static_cast<const char *>(bad.utf8_str()));
        if (c == ' ')
            message = "\n  Name should not contain spaces.";
        else
            message = wxString::Format("\n  Invalid character: %s", bad);
        return false;
    }
    return true;
}

wxString FormatTimeString(double seconds)
{
    double whole = 0.0;
    const double frac = std::modf(seconds, &whole);
    LOG_print(LVL_DEB, "format sec %.2f  int %.2f  frac %.2f", seconds, whole, frac);

    // The int cast truncates: 1.239 s gives 23.9 hundredths, shown as 23.
    const double hundredths = frac * 100.0;
    const double minutes = whole / 60.0;
    double min = 0.0;
    const double minFrac = std::modf(minutes, &min);
    // Whole seconds come from the integral seconds, not from the fraction of the
    // minutes: 61 s is 1:01, where (61/60 - 1) * 60 would truncate to 0.
    const double sec = std::fmod(whole, 60.0);
    LOG_print(LVL_DEB, "fmt min %.2f  int %.2f  frac %.2f left %.2f", minutes, min, minFrac, sec);

    // Minutes get three digits below 100 and seconds and hundredths two: 61.5 s gives min 1, sec
    // 1, hundredths 50 and prints "001:01:50".
    const char *minFmt = min < 10 ? "00%d" : (min < 100 ? "0%d" : "%d");
    const char *secFmt = sec < 10 ? "0%d" : "%d";
    const char *hunFmt = hundredths < 10 ? "0%d" : "%d";
    const wxString format = wxString::Format("%s:%s:%s", minFmt, secFmt, hunFmt);
    const wxString result = wxString::Format(format, static_cast<int>(min), static_cast<int>(sec),
                                             static_cast<int>(hundredths));
    LOG_print(LVL_DEB, "time string: %s", static_cast<const char *>(result.utf8_str()));
    return result;
}
