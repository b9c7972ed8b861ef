// The runtime's one date text, "dd-mmm-yyyy hh:mm:ss" with English month abbreviations in every
// locale: its parser, validator and printer, and the calendar arithmetic behind ParseDate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct datefieldsinfo {
    int64_t day, month, year; // month 1..12
    int64_t hour, min, sec;
};

constexpr size_t KS_DATE_TEXT_LENGTH = 20;
constexpr size_t KS_DATE_ONLY_LENGTH = 11;

// Reads the fields of a text of 20 characters (11 with dateonly: the date alone); each number runs
// up to its first non-digit. False for an unknown month name (any case); the numbers are not checked.
bool ParseDateText(const char *text, size_t length, bool dateonly, datefieldsinfo *out);
// 0 or ERR_INVALIDDATE: day, month, year 1..2999 (1970.. with require1970), the month's length by
// the Gregorian rule, and the time of day.
int ValidateDateFields(const datefieldsinfo &date, bool require1970);
std::string FormatDateText(const datefieldsinfo &date);
bool IsLeapYear(int64_t year);
int64_t DaysInMonth(int64_t year, int64_t month);
// Days from 1970-01-01 to the date (proleptic Gregorian, any year); a day beyond the month's end
// counts on into the next month.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);
// 0 Sunday .. 6 Saturday, and the day of the year counting from 0.
int WeekdayOf(int64_t year, int64_t month, int64_t day);
int64_t YearDayOf(int64_t year, int64_t month, int64_t day);
