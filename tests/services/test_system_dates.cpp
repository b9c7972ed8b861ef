// The system library's dates: the date text, its parser and validator, weekdays of every century,
// time zones and time stamps. The time zone and the locale are pinned for every test.
#include "core/events/callbacks.h"
#include "services/system/datetext.h"
#include "syslib_fixture.h"

#include <cstdlib>
#include <ctime>

namespace {

// Fixes the time zone and the start time stamp that the expected texts depend on, and adds short
// ways to call a command with one text and to read a field from a result table.
class Dates : public SystemLibTest {
protected:
    void SetUp() override {
        SystemLibTest::SetUp();
        setenv("LC_ALL", "C", 1);
        // In a TZ text the number is what must be added to local time to get UTC, so a zone east
        // of Greenwich has a minus sign.
        UseZone("XYZ-1"); // one hour east of UTC, no daylight-saving time
        // Commands that fall back on the start time stamp now see 0, so their results do not
        // depend on when the test runs.
        SetEventTimeBase(0);
    }
    void TearDown() override {
        // TZ belongs to the whole process, so it has to go before other tests run, and tzset makes
        // the C library notice.
        unsetenv("TZ");
        tzset();
        SystemLibTest::TearDown();
    }
    // Changing the variable alone is not enough: tzset makes the C library read it again. Tests
    // also call this in mid-run to switch zones.
    static void UseZone(const char *zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    // Returns the command's error code, 0 for success. The value itself is read afterwards through
    // Result, ResultText or Field.
    int OnText(const char *command, const char *text) {
        return Call(command, [=](vmstateinfo *S) { vm_PushString(S, text); });
    }
    // Expects the result table at stack index 1. The raw read replaces the pushed name with the
    // value, and the last step removes that value, so several fields can be read in a row.
    double Field(const char *name) {
        vm_PushString(L, name);
        vm_RawGet(L, 1);
        const double n = vm_ToNumber(L, -1);
        vm_SetTop(L, -2);
        return n;
    }
};

// The result is 0 for equal dates, 1 when the first is later and 2 when the second is later. The
// second row shows that the year decides before the month and day, although December 31 has the
// larger numbers there.
TEST_F(Dates, CompareDatesOrdersFieldByField) {
    struct Case {
        const char *a, *b;
        // With 1 both texts must be a date without a time; with 0, or without the argument, both
        // need the time. A text of the other kind is an error.
        int dateonly; // -1: not given
        int result;   // a code >= 1000 is an error
    } cases[] = {
        {"01-Jan-2020 00:00:00", "31-Dec-2019 23:59:59", -1, 1},
        {"31-Dec-2019 23:59:59", "01-Jan-2020 00:00:00", -1, 2},
        {"01-Jan-2020 00:00:00", "01-Jan-2020 00:00:00", -1, 0},
        {"01-jan-2020", "01-JAN-2020", 1, 0},
        {"02-Feb-2020", "01-Mar-2020", 1, 2},
        {"01-Jan-2020 10:00:00", "01-Jan-2020 09:59:59", 0, 1},
        {"01-Jan-2020 10:00:00", "01-Jan-2020", 0, ERR_INVALIDDATE},
        {"01-Jan-2020 00:00:00", "01-Jan-2020 00:00:00", 1, ERR_INVALIDDATE},
        {"01-Foo-2020 00:00:00", "01-Jan-2020 00:00:00", -1, ERR_INVALIDDATE},
    };
    for (const Case &c : cases) {
        const int err = Call("CompareDates", [&](vmstateinfo *S) {
            vm_PushString(S, c.a);
            vm_PushString(S, c.b);
            // The argument is left out altogether for -1, so that the command's own default is
            // what gets tested.
            if (c.dateonly >= 0) vm_PushNumber(S, c.dateonly);
        });
        // One column holds both kinds of outcome. This works because the comparison results are 0
        // to 2, far below the error codes.
        if (c.result >= 1000) {
            EXPECT_EQ(err, c.result) << c.a << " " << c.b;
        } else {
            ASSERT_EQ(err, 0) << c.a << " " << c.b;
            EXPECT_EQ(Result(), c.result) << c.a << " " << c.b;
        }
    }
}

TEST_F(Dates, ValidateDateKeepsTheGregorianRules) {
    // A bad date is an answer of 0 here and not an error, even when the month name is unknown or
    // the seconds are missing. 1900 is divisible by 100 but not by 400, so it has no February 29;
    // 2000 is divisible by 400 and has one.
    struct Case {
        const char *date;
        double valid;
    } cases[] = {
        {"29-Feb-1900 00:00:00", 0}, {"29-Feb-2000 00:00:00", 1}, {"29-Feb-2024 00:00:00", 1},
        {"29-Feb-2023 00:00:00", 0}, {"31-Apr-2024 00:00:00", 0}, {"01-Jan-1969 00:00:00", 1},
        {"00-Jan-2020 00:00:00", 0}, {"01-Jan-3000 00:00:00", 0}, {"01-Jan-2020 24:00:00", 0},
        {"01-Jan-2020 23:60:00", 0}, {"01-Jan-2020 23:59:60", 0}, {"01-Jan-2020 23:59:59", 1},
        {"01-Jan-2020 23:59", 0},    {"01-Xyz-2020 00:00:00", 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(OnText("ValidateDate", c.date), 0);
        EXPECT_EQ(Result(), c.valid) << c.date;
    }
    // The same date passed as valid above. It lies before 1970, and the conversion refuses it.
    EXPECT_EQ(OnText("DateToTimestamp", "01-Jan-1969 00:00:00"), ERR_INVALIDDATE);
}

TEST_F(Dates, ParseDateGivesWeekdaysRightInEveryCentury) {
    struct Case {
        const char *date;
        // The month counts from 1 and the day of the year from 0: March 1, 2000 comes after 31 +
        // 29 days and so has yday 60. Monday is weekday 1.
        double mday, mon, year, wday, yday;
    } cases[] = {
        {"15-Dec-2025 10:00:00", 15, 12, 2025, 1, 348}, {"01-Jan-2100 00:00:00", 1, 1, 2100, 5, 0},
        {"01-Jan-1900 00:00:00", 1, 1, 1900, 1, 0},     {"01-Mar-2000 00:00:00", 1, 3, 2000, 3, 60},
        {"31-Dec-2024 00:00:00", 31, 12, 2024, 2, 365}, {"01-Jan-1970 00:00:00", 1, 1, 1970, 4, 0},
        {"29-Feb-1600 00:00:00", 29, 2, 1600, 2, 59},   {"04-Jul-1776 00:00:00", 4, 7, 1776, 4, 185},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(OnText("ParseDate", c.date), 0) << c.date;
        EXPECT_EQ(Field("mday"), c.mday) << c.date;
        EXPECT_EQ(Field("mon"), c.mon) << c.date;
        EXPECT_EQ(Field("year"), c.year) << c.date;
        EXPECT_EQ(Field("wday"), c.wday) << c.date;
        EXPECT_EQ(Field("yday"), c.yday) << c.date;
    }
    // The numbers are taken as they stand.
    ASSERT_EQ(OnText("ParseDate", "99-Jan-2020 99:99:99"), 0);
    EXPECT_EQ(Field("mday"), 99);
    EXPECT_EQ(Field("hour"), 99);
    EXPECT_EQ(Field("sec"), 99);
    // Out-of-range numbers pass the parser, but a text without its time part does not.
    EXPECT_EQ(OnText("ParseDate", "15-Dec-2025"), ERR_INVALIDDATE);
}

TEST_F(Dates, MakeDateChecksEveryField) {
    // Returns the error code of MakeDate for a table with all six fields; the text is left as the
    // result. The table is filled inside the callback because it has to be the command's argument.
    auto make = [&](int mday, int mon, int year, int hour, int min, int sec) {
        return Call("MakeDate", [=](vmstateinfo *S) {
            vm_NewTable(S);
            SetFieldInt(S, "mday", mday);
            SetFieldInt(S, "mon", mon);
            SetFieldInt(S, "year", year);
            SetFieldInt(S, "hour", hour);
            SetFieldInt(S, "min", min);
            SetFieldInt(S, "sec", sec);
        });
    };
    ASSERT_EQ(make(5, 3, 2024, 7, 8, 9), 0);
    // Numbers below 10 are padded to two digits, which keeps the text at 20 characters: 11 for the
    // date, a space and 8 for the time.
    EXPECT_EQ(ResultText(), "05-Mar-2024 07:08:09");
    EXPECT_EQ(ResultText().size(), 20u);
    EXPECT_EQ(make(31, 4, 2024, 0, 0, 0), ERR_INVALIDDATE);
    EXPECT_EQ(make(1, 1, 2024, -1, 0, 0), ERR_INVALIDDATE);
    EXPECT_EQ(make(1, 1, 2024, 0, 0, 60), ERR_INVALIDDATE);
    // Missing fields are a different mistake from impossible ones and have their own code.
    EXPECT_EQ(Call("MakeDate", [](vmstateinfo *S) { vm_NewTable(S); }), ERR_WRONGUSAGE);
}

TEST_F(Dates, TimeZonesAndTimeStamps) {
    ASSERT_EQ(Call("GetTimeZone"), 0);
    ASSERT_EQ(results, 2);
    // The offset is in minutes and has the sign of the TZ text: negative for a zone east of UTC.
    EXPECT_EQ(Result(1), -60);
    EXPECT_EQ(Result(2), 0);

    struct Case {
        const char *zone;
        // The fourth stamp value lies above 2147483647, the largest signed 32-bit number. A double
        // still holds it exactly.
        double stamp;
        // Type 1 gives the date in UTC. Without it, stamp 0 comes out in local time, one hour
        // later in the first zone.
        int type; // -1: not given (from the start time stamp, 0 here)
        const char *date;
    } cases[] = {
        {"XYZ-1", 0, 1, "01-Jan-1970 00:00:00"},
        {"XYZ-1", 0, -1, "01-Jan-1970 01:00:00"},
        // Beyond 32 bits.
        {"XYZ-1", 4102444800.0, 1, "01-Jan-2100 00:00:00"},
        // The offset in force at that date, not today's.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1625097600, -1, "01-Jul-2021 02:00:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1609459200, -1, "01-Jan-2021 01:00:00"},
    };
    for (const Case &c : cases) {
        UseZone(c.zone);
        ASSERT_EQ(Call("TimestampToDate",
                       [&](vmstateinfo *S) {
                           vm_PushNumber(S, c.stamp);
                           if (c.type >= 0) vm_PushNumber(S, c.type);
                       }),
                  0);
        EXPECT_EQ(ResultText(), c.date) << c.zone << " " << c.stamp;
    }
    // The loop ends in a zone with daylight-saving time; the checks below count on exactly one
    // hour.
    UseZone("XYZ-1");
    // No calendar date exists for such a number, so the command has to report an error.
    EXPECT_EQ(Call("TimestampToDate", [](vmstateinfo *S) { vm_PushNumber(S, 1e300); }), ERR_INTERNAL);
    ASSERT_EQ(OnText("DateToTimestamp", "01-Jan-1970 01:00:00"), 0);
    EXPECT_EQ(Result(), 0);
    // Going back one hour from 00:30 crosses the day, the month and the year at once, and the
    // opposite command must lead back to the same text.
    ASSERT_EQ(OnText("DateToUTC", "01-Jan-2000 00:30:00"), 0);
    EXPECT_EQ(ResultText(), "31-Dec-1999 23:30:00");
    ASSERT_EQ(OnText("UTCToDate", "31-Dec-1999 23:30:00"), 0);
    EXPECT_EQ(ResultText(), "01-Jan-2000 00:30:00");
}

TEST_F(Dates, TheCurrentDateAndTimeTexts) {
    char buffer[256];
    FormatCurrentDate(buffer, sizeof buffer);
    EXPECT_EQ(strlen(buffer), 20u) << buffer;
    datefieldsinfo date{};
    // The current date is different in each run, so it is checked by reading it back: it must
    // parse and pass the validator, which returns 0 for a date without faults.
    EXPECT_TRUE(ParseDateText(buffer, strlen(buffer), false, &date));
    EXPECT_EQ(ValidateDateFields(date, true), 0);
    struct Case {
        const char *command;
        int arg; // -1: none
        // The clock moves on, so the length alone is compared: 5 for hours and minutes, 8 with
        // seconds, 20 for a full date.
        size_t length;
    } cases[] = {{"GetTime", -1, 5}, {"GetTime", 1, 8}, {"GetDate", 1, 20}, {"GetDate", 2, 20}};
    for (const Case &c : cases) {
        ASSERT_EQ(Call(c.command,
                       [&](vmstateinfo *S) {
                           if (c.arg >= 0) vm_PushNumber(S, c.arg);
                       }),
                  0);
        EXPECT_EQ(ResultText().size(), c.length) << c.command << " " << c.arg;
    }
    // GetDate refuses a type it does not know, while GetDateNum answers an unknown one with 0.
    EXPECT_EQ(Call("GetDate", [](vmstateinfo *S) { vm_PushNumber(S, 7); }), ERR_WRONGUSAGE);
    ASSERT_EQ(Call("GetDateNum", [](vmstateinfo *S) { vm_PushNumber(S, 9); }), 0);
    EXPECT_EQ(Result(), 0);
    ASSERT_EQ(Call("GetTimestamp", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0);
    // The number stands for a moment in November 2023, so the test needs a machine whose clock is
    // set later than that.
    EXPECT_GT(Result(), 1.7e9);
}

} // namespace
