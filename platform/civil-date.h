// The proleptic Gregorian calendar as plain arithmetic: the leap rule,
// month lengths, and days counted from 1 January 1970 and back. Here, on
// the lowest floor, so that date! and the window system's month calendar
// count days the one way.
#pragma once
#include <cstdint>

namespace vum::civil {

struct YearMonthDay {
    int32_t year, month, day;
};

inline bool leap_year(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month is 1-12.
inline int32_t month_length(int64_t year, int32_t month) {
    static constexpr int32_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : lengths[month - 1];
}

// Days since 1970-01-01; the month is 1-12, the day counts on from the
// month's first whatever its value. Eras of 400 years keep the divisions
// right for years before 0.
inline int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

inline YearMonthDay civil_from_days(int64_t z) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int32_t d = int32_t(doy - (153 * mp + 2) / 5 + 1);
    int32_t m = int32_t(mp < 10 ? mp + 3 : mp - 9);
    return {int32_t(yoe + era * 400 + (m <= 2)), m, d};
}

}  // namespace vum::civil
