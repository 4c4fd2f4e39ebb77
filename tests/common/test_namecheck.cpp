/*
 * Table tests for ValidateName, which accepts letters, digits and underscores and writes a reason
 * into its message only on refusal, and for FormatTimeString, which turns seconds into three-digit
 * minutes, seconds and hundredths.
 */
#include "common/namecheck.h"

#include <gtest/gtest.h>

TEST(ValidateName, Cases)
{
    struct Case {
        const char *name;
        bool ok;
        const char *message; // expected message; "keep" when untouched
    } cases[] = {
        {"", true, "keep"},
        {"Abc_DEF_09_xyz", true, "keep"},
        {"my file", false, "\n  Name should not contain spaces."},
        {"a-b c", false, "\n  Invalid character: -"},
        {"name.avi", false, "\n  Invalid character: ."},
        {"Z9_", true, "keep"},
    };
    // "a-b c" holds a space yet reports the '-', so the first bad character decides the message;
    // the empty name passes with the message untouched.
    for (const Case &c : cases) {
        wxString message = "keep";
        EXPECT_EQ(ValidateName(c.name, message), c.ok) << c.name;
        EXPECT_EQ(message, wxString(c.message)) << c.name;
    }
}

TEST(FormatTimeString, Cases)
{
    struct Case {
        double seconds;
        const char *text;
    } cases[] = {
        {75.5, "001:15:50"},  {15.5, "000:15:50"},   {90.25, "001:30:25"},
        {0, "000:00:00"},     {600, "010:00:00"},    {1200, "020:00:00"},
        {6000, "100:00:00"},  {105.75, "001:45:75"},
        // Whole seconds are the seconds modulo 60, not the truncated fraction of the minutes.
        {61, "001:01:00"},    {121, "002:01:00"},    {59, "000:59:00"}, {3599, "059:59:00"},
    };
    // 75.5 s gives minute 1, second 15 and hundredths 50, so 001:15:50; 6000 s fills all three
    // minute digits as 100:00:00.
    for (const Case &c : cases)
        EXPECT_EQ(FormatTimeString(c.seconds), wxString(c.text)) << c.seconds;
}
