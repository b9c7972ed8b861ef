// The system library's dates and time stamps: the current date and time as text or numbers, the
// runtime's date text with its parser and validator, and conversions between date texts, time
// stamps, field tables and UTC. Local time follows the system's time zone (TZ).
#include "core/args.h"
#include "core/events/callbacks.h"
#include "core/services.h"
#include "platform/os/ksos.h"
#include "services/system/datetext.h"
#include "services/system/syscommands.h"
#include "services/system/system.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace {

// Used by the parser and the formatter alike, so the date text has English month names in any
// locale. Index 0 is January.
const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The values in these three lines must equal the DATE and TIMESTAMP_ constants in the system
// library's table.
constexpr int kDateNative = 0, kDateLocal = 1, kDateUtc = 2;
constexpr int kDateYear = 0, kDateMonth = 1, kDateDay = 2, kDateTime = 3;
constexpr int kStampStart = 0, kStampUnix = 1, kStampRaw = 2;
// Time stamps beyond this many seconds cannot be broken down into a calendar date.
constexpr int64_t kMaxStamp = int64_t(1) << 55;

// A decimal number from text[pos] up to its first non-digit or end (clamped, never overflowing).
int64_t ReadNumber(const char *text, size_t length, size_t pos) {
    // Without a digit at pos the result is 0. In "05-Jan-2024", position 0 gives 5 and position 7
    // gives 2024. The limit of INT64_MAX / 100 leaves room for one more digit; digits beyond it
    // are skipped.
    int64_t n = 0;
    for (; pos < length && text[pos] >= '0' && text[pos] <= '9'; pos++)
        if (n < INT64_MAX / 100) n = n * 10 + (text[pos] - '0');
    return n;
}

// The C record counts months from 0 and years from 1900, so tm_mon 0 with tm_year 124 becomes
// month 1 of 2024. CalendarRecord does the reverse.
datefieldsinfo FieldsOf(const tm &t) {
    return {t.tm_mday, t.tm_mon + 1, int64_t(t.tm_year) + 1900, t.tm_hour, t.tm_min, t.tm_sec};
}

tm NowLocal() {
    const time_t now = time(nullptr);
    tm t{};
    // The _r form fills the caller's record instead of a buffer shared by the whole program.
    localtime_r(&now, &t);
    return t;
}

// The date text of a time broken down as local time or UTC; false when it cannot be broken down.
bool FormatTime(int64_t seconds, bool utc, std::string *out) {
    const time_t t = time_t(seconds);
    tm fields{};
    // The C library returns null when the year does not fit the record, and out is then left as it
    // was.
    if (!(utc ? gmtime_r(&t, &fields) : localtime_r(&t, &fields))) return false;
    *out = FormatDateText(FieldsOf(fields));
    return true;
}

void PushText(vmstateinfo *L, const std::string &text) { vm_PushStringLen(L, text.data(), text.size()); }

// strftime in the user's own locale (LC_TIME of the environment), whatever the program's is.
std::string LocaleTime(const char *format) {
    char buffer[256] = "";
    const tm now = NowLocal();
    // The empty name selects the locale from the environment. Should that one not exist, "C" takes
    // its place, and if neither can be made the text is empty.
    locale_t user = newlocale(LC_TIME_MASK, "", nullptr);
    if (!user) user = newlocale(LC_TIME_MASK, "C", nullptr);
    if (user) {
        // The locale is handed to this one call, so the program's own locale, which number
        // formatting elsewhere depends on, never changes.
        strftime_l(buffer, sizeof buffer, format, &now, user);
        freelocale(user);
    }
    return buffer;
}

// Reads the date text argument and validates it. 0 or ERR_INVALIDDATE.
int CheckDateArg(vmstateinfo *L, int idx, bool require1970, datefieldsinfo *date) {
    size_t length = 0;
    const char *text = ArgString(L, idx, &length);
    // The length must match exactly here, while ParseDateText itself also accepts longer texts.
    if (length != KS_DATE_TEXT_LENGTH || !ParseDateText(text, length, false, date)) return ERR_INVALIDDATE;
    return ValidateDateFields(*date, require1970);
}

// The calendar record of a validated date.
tm CalendarRecord(const datefieldsinfo &date) {
    // Starts zeroed, so tm_isdst is 0 until MakeLocalTime sets it. The casts to int need the
    // ranges that the validator has checked: 2024 becomes 124, December becomes 11.
    tm fields{};
    fields.tm_sec = int(date.sec);
    fields.tm_min = int(date.min);
    fields.tm_hour = int(date.hour);
    fields.tm_mday = int(date.day);
    fields.tm_mon = int(date.month - 1);
    fields.tm_year = int(date.year - 1900);
    return fields;
}

// The validated date as local time through mktime (dst: -1 the system decides, 0 off, 1 on).
time_t MakeLocalTime(const datefieldsinfo &date, int dst) {
    tm fields = CalendarRecord(date);
    // Reduces the argument to the three values mktime knows: -5 becomes -1, and 7 becomes 1.
    fields.tm_isdst = dst < 0 ? -1 : dst > 0;
    // mktime may rewrite the record it gets; that is this function's own copy, not the caller's
    // date.
    return mktime(&fields);
}

// 0 for equal, 1 when the first value is greater, 2 when the second is. CompareDates returns this
// number to the script.
int CompareField(int64_t a, int64_t b) { return a == b ? 0 : a > b ? 1 : 2; }

} // namespace

// ---- The date text ----

bool ParseDateText(const char *text, size_t length, bool dateonly, datefieldsinfo *out) {
    // The fields are read at fixed places: day at 0, month name at 3, year at 7, hour at 12,
    // minute at 15, second at 18. This test keeps those reads inside the text, so it has to come
    // first. Ranges are left to ValidateDateFields.
    if (length < (dateonly ? KS_DATE_ONLY_LENGTH : KS_DATE_TEXT_LENGTH)) return false;
    // Stays -1 until a name matches. Upper and lower case are the same here, so "JAN" is also
    // January.
    int month = -1;
    for (int i = 0; i < 12 && month < 0; i++)
        if (strncasecmp(text + 3, kMonths[i], 3) == 0) month = i;
    if (month < 0) return false;
    *out = datefieldsinfo{ReadNumber(text, length, 0), month + 1, ReadNumber(text, length, 7), 0, 0, 0};
    // With a date alone, the time fields keep the zeros set above.
    if (!dateonly) {
        out->hour = ReadNumber(text, length, 12);
        out->min = ReadNumber(text, length, 15);
        out->sec = ReadNumber(text, length, 18);
    }
    return true;
}

// 2024 and 2000 are leap years, 1900 is not: a full century must be divisible by 400.
bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must lie in 1 to 12, as it indexes the table. Both validating callers test it before
// they call.
int64_t DaysInMonth(int64_t year, int64_t month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Returns 0 or ERR_INVALIDDATE. With require1970 set, earlier years are refused as well, which the
// conversions to time stamps and between local time and UTC ask for.
int ValidateDateFields(const datefieldsinfo &date, bool require1970) {
    if (require1970 && date.year < 1970) return ERR_INVALIDDATE;
    if (date.day < 1 || date.month < 1 || date.month > 12 || date.year < 1 || date.year > 2999)
        return ERR_INVALIDDATE;
    // Must follow the month test above, because DaysInMonth reads its table with the month. 29-Feb
    // passes for 2024 and fails for 2023.
    if (date.day > DaysInMonth(date.year, date.month)) return ERR_INVALIDDATE;
    if (date.hour < 0 || date.hour >= 24 || date.min < 0 || date.min >= 60 || date.sec < 0 || date.sec >= 60)
        return ERR_INVALIDDATE;
    return 0;
}

std::string FormatDateText(const datefieldsinfo &date) {
    char buffer[128];
    // A month outside 1 to 12 is shown as January, so the name table is never read out of bounds.
    const int64_t month = date.month >= 1 && date.month <= 12 ? date.month - 1 : 0;
    snprintf(buffer, sizeof buffer, "%.2lld-%s-%lld %.2lld:%.2lld:%.2lld", (long long)date.day,
             kMonths[month], (long long)date.year, (long long)date.hour, (long long)date.min,
             (long long)date.sec);
    return buffer;
}

// Days since 1970-01-01 in the Gregorian calendar, negative before it. For that day itself: year
// becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at its very end.
    year -= month <= 2;
    // Division in C++ rounds towards zero, so negative years are moved down first: year -1 gives
    // era -1 and not 0. This keeps yoe within 0 to 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    // Days before the month, counted from 1 March. The fraction 153 / 5 follows the pattern of 31
    // and 30 days: March gives 0, April 31, May 61.
    const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 1 March of year 0 and 1970-01-01.
    return era * 146097 + doe - 719468;
}

int WeekdayOf(int64_t year, int64_t month, int64_t day) {
    // 1970-01-01 was a Thursday.
    const int64_t w = (DaysFromCivil(year, month, day) + 4) % 7;
    // The remainder is negative for early dates. For 1969-12-27, day -5, it is -1, which becomes
    // 6, a Saturday. Sunday is 0.
    return int(w < 0 ? w + 7 : w);
}

// Counts from 0, like tm_yday: 1 January gives 0, and 1 March 2024 gives 31 + 29 = 60.
int64_t YearDayOf(int64_t year, int64_t month, int64_t day) {
    return DaysFromCivil(year, month, day) - DaysFromCivil(year, 1, 1);
}

void FormatCurrentDate(char *buffer, size_t size) {
    // snprintf cuts the text to the given size and ends it with a zero.
    snprintf(buffer, size, "%s", FormatDateText(FieldsOf(NowLocal())).c_str());
}

namespace syslib {

int GetDate(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    std::string text;
    switch (OptArgInt(L, 1, kDateNative)) {
    // The native form follows the user's locale and cannot be read back by the date commands; the
    // other two give the fixed date text.
    case kDateNative: text = LocaleTime("%x"); break;
    case kDateLocal: FormatTime(time(nullptr), false, &text); break;
    case kDateUtc: FormatTime(time(nullptr), true, &text); break;
    default: return ERR_WRONGUSAGE;
    }
    PushText(L, text);
    return 1;
}

int GetTime(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    const bool seconds = OptArgFlag(L, 1, false);
    const tm now = NowLocal();
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%.2d:%.2d:%.2d", now.tm_hour, now.tm_min, now.tm_sec);
    // The text has two digits per field, so ending it at index 5 turns "13:45:30" into "13:45".
    if (!seconds) buffer[5] = 0;
    vm_PushString(L, buffer);
    return 1;
}

int GetWeekday(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    PushText(L, LocaleTime("%A"));
    return 1;
}

int GetDateNum(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const int type = ArgInt(L, 1);
    const tm now = NowLocal();
    // Stays 0 for a type that is not listed, so the script gets a number and no error.
    double value = 0;
    switch (type) {
    case kDateYear: value = now.tm_year + 1900; break;
    case kDateMonth: value = now.tm_mon + 1; break;
    case kDateDay: value = now.tm_mday; break;
    // Packs the time into decimal digits: 13:05:09 gives 130509, and seven seconds past midnight
    // gives 7.
    case kDateTime: value = now.tm_hour * 10000 + now.tm_min * 100 + now.tm_sec; break;
    default: break;
    }
    vm_PushNumber(L, value);
    return 1;
}

int CompareDates(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    size_t len1 = 0, len2 = 0;
    const char *text1 = ArgString(L, 1, &len1);
    const char *text2 = ArgString(L, 2, &len2);
    const bool dateonly = OptArgFlag(L, 3, false);
    // Both texts must have exactly the length of the chosen form, so a full date is refused when
    // only dates are compared.
    const size_t want = dateonly ? KS_DATE_ONLY_LENGTH : KS_DATE_TEXT_LENGTH;
    datefieldsinfo a{}, b{};
    if (len1 != want || len2 != want || !ParseDateText(text1, len1, dateonly, &a) ||
        !ParseDateText(text2, len2, dateonly, &b))
        return ERR_INVALIDDATE;
    // Ordered from year down to second, so the first field that differs decides the comparison.
    // With dateonly, the first three are compared.
    const int64_t fa[6] = {a.year, a.month, a.day, a.hour, a.min, a.sec};
    const int64_t fb[6] = {b.year, b.month, b.day, b.hour, b.min, b.sec};
    int result = 0;
    for (int i = 0; i < (dateonly ? 3 : 6) && result == 0; i++) result = CompareField(fa[i], fb[i]);
    vm_PushNumber(L, result);
    return 1;
}

int GetTimestamp(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    const int type = OptArgInt(L, 1, kStampStart);
    const double now = ksos_GetTimeSeconds();
    // The default counts seconds from the event time base. Unix and raw stamps give the same clock
    // value, and other types give 0.
    double value = 0;
    if (type == kStampStart)
        value = now - GetEventTimeBase();
    else if (type == kStampUnix || type == kStampRaw)
        value = now;
    vm_PushNumber(L, value);
    return 1;
}

int GetTimeZone(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    const tm now = NowLocal();
    // tm_gmtoff counts seconds east of UTC, while the script gets minutes with the opposite sign:
    // one hour east is 3600 and becomes -60. Daylight saving time in force is already included.
    vm_PushNumber(L, double(-(now.tm_gmtoff / 60)));
    vm_PushNumber(L, now.tm_isdst > 0);
    return 2;
}

int TimestampToDate(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    int64_t stamp = 0;
    // Stamps beyond the limit are refused here, which also keeps the addition to the time base
    // below far from overflow.
    if (!DoubleToInteger(ArgNumber(L, 1), -kMaxStamp, kMaxStamp, &stamp)) return ERR_INTERNAL;
    // 0 means the stamp counts from the start and gives local time; any other value takes it as
    // seconds since 1970 and gives UTC.
    const int type = OptArgInt(L, 2, 0);
    std::string text;
    // From the start: the local time of that moment, with the offset in force at that date.
    const bool ok = type == 0 ? FormatTime(int64_t(std::floor(GetEventTimeBase())) + stamp, false, &text)
                              : FormatTime(stamp, true, &text);
    if (!ok) return ERR_INTERNAL;
    PushText(L, text);
    return 1;
}

int DateToTimestamp(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    datefieldsinfo date{};
    if (int err = CheckDateArg(L, 1, true, &date)) return err;
    // The optional flag settles local times that occur twice when the clocks go back; without it
    // the system decides.
    const time_t t = MakeLocalTime(date, OptArgInt(L, 2, -1));
    vm_PushNumber(L, double(t));
    return 1;
}

int ParseDate(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    size_t length = 0;
    const char *text = ArgString(L, 1, &length);
    datefieldsinfo date{};
    if (length != KS_DATE_TEXT_LENGTH || !ParseDateText(text, length, false, &date)) return ERR_INVALIDDATE;
    // Created after the text has been parsed, so a bad date returns its error without leaving a
    // table on the stack.
    vm_NewTable(L);
    SetFieldNumber(L, "mday", double(date.day));
    SetFieldNumber(L, "mon", double(date.month));
    SetFieldNumber(L, "year", double(date.year));
    SetFieldNumber(L, "hour", double(date.hour));
    SetFieldNumber(L, "min", double(date.min));
    SetFieldNumber(L, "sec", double(date.sec));
    // The two calculated fields count from 0, with Sunday as weekday 0, while mon counts from 1.
    SetFieldNumber(L, "wday", WeekdayOf(date.year, date.month, date.day));
    SetFieldNumber(L, "yday", double(YearDayOf(date.year, date.month, date.day)));
    return 1;
}

int MakeDate(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    vm_CheckTable(L, 1);
    const char *const names[6] = {"mday", "mon", "year", "hour", "min", "sec"};
    // All six fields are required: the first one that GetFieldInt cannot deliver ends the command
    // with ERR_WRONGUSAGE.
    int values[6] = {};
    for (int i = 0; i < 6; i++)
        if (!GetFieldInt(L, 1, names[i], &values[i], nullptr)) return ERR_WRONGUSAGE;
    const datefieldsinfo date{values[0], values[1], values[2], values[3], values[4], values[5]};
    // The month is tested before DaysInMonth is reached, and the order of the conditions has to
    // keep it that way, as the month indexes a table there.
    if (date.day < 1 || date.year == 0 || date.year > 2999 || date.month < 1 || date.month > 12 ||
        date.day > DaysInMonth(date.year, date.month) || date.sec < 0 || date.sec > 59 || date.hour < 0 ||
        date.hour > 23 || date.min < 0 || date.min > 59)
        return ERR_INVALIDDATE;
    PushText(L, FormatDateText(date));
    return 1;
}

int DateToUTC(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    datefieldsinfo date{};
    if (int err = CheckDateArg(L, 1, true, &date)) return err;
    // Local time goes through a time stamp and is broken down again as UTC, so the day, month or
    // year may change with the hour.
    const time_t t = MakeLocalTime(date, OptArgInt(L, 2, -1));
    std::string text;
    if (!FormatTime(t, true, &text)) return ERR_INVALIDDATE;
    PushText(L, text);
    return 1;
}

int UTCToDate(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    datefieldsinfo date{};
    if (int err = CheckDateArg(L, 1, true, &date)) return err;
    // A named record, because timegm takes a pointer and may rewrite the fields.
    tm fields = CalendarRecord(date);
    std::string text;
    // timegm reads the fields as UTC where mktime would read them as local time, so no daylight
    // saving argument is needed. The offset applied is the one in force at that date.
    if (!FormatTime(timegm(&fields), false, &text)) return ERR_INVALIDDATE;
    PushText(L, text);
    return 1;
}

int ValidateDate(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    datefieldsinfo date{};
    // Turns the error code into 1 for a valid date and 0 for an invalid one, so a bad date text
    // does not fail the command. Years before 1970 are accepted here.
    vm_PushNumber(L, CheckDateArg(L, 1, false, &date) == 0);
    return 1;
}

} // namespace syslib
