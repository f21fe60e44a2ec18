/*
 * Recognises the text forms of numbers, times, tuples, dates, money and point coordinates in byte
 * ranges, answering false for anything off-shape, and turns strings stored in 1-, 2- or 4-byte
 * units into integers, floats, tuples and money values. The scan_* conversions first narrow each
 * character to a byte (non-ASCII becomes 0xFF, which none of the shapes here takes) and then hand
 * those bytes to the same recognisers the lexer uses, so literals and conversions share one
 * grammar. Every float passes through float_text, which drops apostrophes, maps ',' to '.', checks
 * the shape with float_shape and parses with floats::parse_text. Times, dates and coordinates
 * build on it for their fractional parts.
 */
#include "datatypes/number-scanners.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "base/float-text.h"
#include "datatypes/money.h"
#include "memory/unicode.h"
#include "platform/civil-date.h"

namespace vum::scan {

// ---- Numbers ----

// Apostrophes group the digits of a number's whole and fractional parts and
// are dropped there, as many as are written, in literals and in the
// scanners alike; an exponent has none.
bool float_text(const uint8_t* s, const uint8_t* e, double* out, int exponent_offset) {
    // Empty ranges and ranges of 313 bytes or more are refused, so the copy, which can only shrink
    // as apostrophes are dropped, always fits the 320-byte buffer; "1'000,5" becomes "1000.5"
    // before the shape check.
    if (e - s >= 313 || e <= s) return false;
    char buffer[320];
    int32_t n = 0;
    bool exponent = false;
    for (const uint8_t* p = s; p < e; ++p) {
        // Once an 'e' has been seen, any later apostrophe fails the whole text: "1'0e1'0" is
        // refused, while "1'0e10" reads as "10e10".
        if (*p == 'e' || *p == 'E') exponent = true;
        if (*p == '\'') {
            if (exponent) return false;
            continue;
        }
        // Everything other than a comma or an apostrophe, signs and exponent marks included, is
        // copied as written and left to float_shape to judge.
        buffer[n++] = *p == ',' ? '.' : char(*p);
    }
    if (!float_shape(buffer, n)) return false;
    // The parse succeeds only when parse_text consumed every byte, so a valid prefix followed by
    // anything else is no number.
    int unconsumed = 0;
    *out = floats::parse_text(buffer, buffer + n, exponent_offset, &unconsumed);
    return unconsumed == 0;
}

// Decimal integer, its apostrophes dropped. More than 10 digits or a value
// beyond 32 bits is read again as a float (*is_float set).
bool integer_text(const uint8_t* s, const uint8_t* e, int32_t* n, double* d, bool* is_float) {
    const uint8_t* p = s;
    bool negative = false;
    // The sign byte is consumed here but the whole range, sign included, is what float_text
    // rereads if the value turns out too large.
    if (p < e && (*p == '+' || *p == '-')) negative = *p++ == '-';
    int64_t v = 0;
    int digits = 0;
    for (; p < e; ++p) {
        if (*p == '\'') continue;
        if (!is_digit(*p)) return false;
        // Digits past the eleventh are counted but no longer added, so v cannot overflow int64
        // however long the run is; a run that long is sent to float_text anyway.
        if (++digits <= 11) v = v * 10 + (*p - '0');
    }
    // A lone sign, or a sign followed only by apostrophes, has no digits and is no integer.
    if (digits == 0) return false;
    int64_t signed_v = negative ? -v : v;
    // "2147483648" has ten digits but exceeds INT32_MAX, so it is reread whole as the float
    // 2147483648.0, whereas "-2147483648" stays an integer.
    if (digits > 10 || signed_v > std::numeric_limits<int32_t>::max() ||
        signed_v < std::numeric_limits<int32_t>::min()) {
        *is_float = true;
        return float_text(s, e, d);
    }
    *is_float = false;
    *n = int32_t(signed_v);
    return true;
}

bool same_caseless(const uint8_t* p, size_t n, const char* word) {
    // Only A-Z in p are folded, so word must already be lower case; a length mismatch fails before
    // any byte is compared.
    if (std::strlen(word) != n) return false;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = p[i];
        if (c >= 'A' && c <= 'Z') c = uint8_t(c + 32);
        if (c != uint8_t(word[i])) return false;
    }
    return true;
}

bool special_float(const uint8_t* s, const uint8_t* e, double* out) {
    bool negative = false;
    if (s < e && (*s == '+' || *s == '-')) negative = *s++ == '-';
    // After the optional sign exactly six bytes must remain: "1.#" and then three letters. For
    // example, "-1.#inf" gives negative infinity; the sign has no effect on NaN.
    if (e - s != 6 || s[0] != '1' || s[1] != '.' || s[2] != '#') return false;
    if (same_caseless(s + 3, 3, "nan")) {
        *out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (same_caseless(s + 3, 3, "inf")) {
        *out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    return false;
}

bool time_text(const uint8_t* s, const uint8_t* e, double* out) {
    bool negative = false;
    const uint8_t* p = s;
    if (p < e && (*p == '+' || *p == '-')) negative = *p++ == '-';
    const uint8_t* fields[3][2];
    int count = 0;
    const uint8_t* f = p;
    // The text is split on ':' into at most three fields, and a fourth fails. The loop runs up to
    // q == e inclusive so that the last field is closed at the end.
    for (const uint8_t* q = p; q <= e; ++q)
        if (q == e || *q == ':') {
            if (count == 3) return false;
            fields[count][0] = f;
            fields[count][1] = q;
            ++count;
            f = q + 1;
        }
    // A bare number with no colon is not a time, and an empty field, as in "1::2" or "1:", fails.
    if (count < 2) return false;
    for (int i = 0; i < count; ++i)
        if (fields[i][0] == fields[i][1]) return false;
    // Ten digits take every hour count a time molds with (up to 2^31 - 1).
    auto integer_field = [](const uint8_t* a, const uint8_t* b, int64_t* v) {
        // More than ten digits fail before anything is accumulated, so v fits int64; the value
        // must also stay within INT32_MAX.
        if (b - a > 10) return false;
        *v = 0;
        for (; a < b; ++a) {
            if (!is_digit(*a)) return false;
            *v = *v * 10 + (*a - '0');
        }
        return *v <= std::numeric_limits<int32_t>::max();
    };
    auto seconds_field = [](const uint8_t* a, const uint8_t* b, double* v) {
        // Only digits and a point or comma are let through, so a sign or an exponent that
        // float_text would take is refused inside a time.
        for (const uint8_t* q = a; q < b; ++q)
            if (!is_digit(*q) && *q != '.' && *q != ',') return false;
        return float_text(a, b, v);
    };
    int64_t h = 0, m = 0;
    double sec = 0;
    bool second_is_fraction = false;
    for (const uint8_t* q = fields[1][0]; q < fields[1][1]; ++q)
        if (*q == '.' || *q == ',') second_is_fraction = true;
    // Two fields with a point in the second read as minutes and seconds, so "2:30.5" gives 150.5.
    // "2:30" without a point reads as hours and minutes and gives 9000.
    if (count == 2 && second_is_fraction) {
        if (!integer_field(fields[0][0], fields[0][1], &m)) return false;
        if (!seconds_field(fields[1][0], fields[1][1], &sec)) return false;
    } else {
        if (!integer_field(fields[0][0], fields[0][1], &h)) return false;
        if (!integer_field(fields[1][0], fields[1][1], &m)) return false;
        if (count == 3 && !seconds_field(fields[2][0], fields[2][1], &sec)) return false;
    }
    // Minutes and seconds are not capped at 59 here: "1:90" gives 3600 + 5400 = 9000 seconds.
    double total = double(h) * 3600 + double(m) * 60 + sec;
    *out = negative ? -total : total;
    return std::isfinite(*out);
}

// Tuple parts: digits separated by single dots, 0 to 255 each.
bool tuple_parts(const uint8_t* s, const uint8_t* e, uint8_t* parts, int32_t* count) {
    // v stays -1 until a digit arrives, so an empty part (a leading, trailing or doubled dot)
    // fails. parts must have room for 12 bytes, since a thirteenth part fails on n == 12.
    int32_t n = 0;
    int32_t v = -1;
    for (const uint8_t* p = s;; ++p) {
        if (p == e || *p == '.') {
            if (v < 0 || n == 12) return false;
            parts[n++] = uint8_t(v);
            if (p == e) break;
            v = -1;
            continue;
        }
        if (!is_digit(*p)) return false;
        v = (v < 0 ? 0 : v) * 10 + (*p - '0');
        // Each part is checked as it grows, so "256" fails and long digit runs cannot overflow v.
        if (v > 255) return false;
    }
    *count = n;
    return true;
}

Cell tuple_cell(const uint8_t* parts, int32_t count) {
    // The part count goes into the header and the parts are copied as raw bytes from w1 onward;
    // count must stay within what tuple_parts allows.
    Cell c = {uint32_t(type_tuple) | uint32_t(count) << cell::tuple_length_shift, 0, 0, 0};
    std::memcpy(&c.w1, parts, size_t(count));
    return c;
}

// ---- Dates ----

namespace {

bool is_letter(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

// 1 for Monday to 7 for Sunday; day 0 (1970-01-01) was a Thursday.
int64_t iso_weekday(int64_t days) { return ((days % 7) + 7 + 3) % 7 + 1; }

using civil::civil_from_days;
using civil::days_from_civil;
using civil::leap_year;
using civil::month_length;

// A run of digits at *p (at most `most`); -1 when there is none.
int32_t digits_at(const uint8_t*& p, const uint8_t* e, int32_t most, int32_t* count) {
    int32_t v = 0;
    *count = 0;
    while (p < e && is_digit(*p) && *count < most) v = v * 10 + (*p++ - '0'), ++*count;
    // At most `most` digits are read, so the field that follows stays unread. p is left past the
    // digits, and *count reports how many were read, which callers use to tell forms apart.
    return *count ? v : -1;
}

// A month: 1 to 12, or 3 to 9 letters that begin an English month name.
int32_t month_at(const uint8_t*& p, const uint8_t* e) {
    int32_t n;
    if (p < e && is_digit(*p)) {
        int32_t m = digits_at(p, e, 2, &n);
        // A numeric month takes at most two digits and must be 1 to 12.
        return m >= 1 && m <= 12 ? m : -1;
    }
    static const char* names[12] = {"january", "february", "march",     "april",   "may",      "june",
                                    "july",    "august",   "september", "october", "november", "december"};
    const uint8_t* q = p;
    while (q < e && is_letter(*q)) ++q;
    size_t len = size_t(q - p);
    // The letters must run three to nine bytes. OR-ing with 0x20 lowers A-Z, and is_letter has
    // already ensured only letters are compared; "Sept" gives 9 and "jun" gives 6.
    if (len < 3 || len > 9) return -1;
    for (int32_t m = 0; m < 12; ++m) {
        if (len > std::strlen(names[m])) continue;
        bool same = true;
        for (size_t i = 0; i < len && same; ++i) same = (p[i] | 0x20) == names[m][i];
        if (same) {
            // p advances only on a match, so a failed month leaves it at the letters.
            p = q;
            return m + 1;
        }
    }
    return -1;
}

// hh:mm[:ss[.f]] or the compact hhmm[ss[.f]], as seconds of the day.
bool time_of_day_at(const uint8_t*& p, const uint8_t* e, double* seconds) {
    int32_t n;
    int32_t h, m, s = 0;
    const uint8_t* second_digits = nullptr;
    // Up to six digits are read in one run. At most two digits before ':' form the hour; four or
    // six digits with no ':' are the compact hhmm or hhmmss forms.
    int32_t lead = digits_at(p, e, 6, &n);
    if (lead < 0) return false;
    if (p < e && *p == ':') {
        if (n > 2) return false;
        h = lead;
        ++p;
        m = digits_at(p, e, 2, &n);
        if (n != 2) return false;
        if (p < e && *p == ':') {
            ++p;
            second_digits = p;
            s = digits_at(p, e, 2, &n);
            if (n != 2) return false;
        }
    } else if (n == 4 || n == 6) {
        // For "143005": 143005 / 10000 = 14 hours, 143005 / 100 % 100 = 30 minutes and 143005 %
        // 100 = 5 seconds.
        h = lead / (n == 4 ? 100 : 10000);
        m = n == 4 ? lead % 100 : lead / 100 % 100;
        s = n == 4 ? 0 : lead % 100;
        // second_digits points at the last two digits, so that the fraction below is parsed
        // together with them.
        if (n == 6) second_digits = p - 2;
    } else {
        return false;
    }
    // The seconds and their fraction read as one number, as a time's are:
    // the nearest double to the digits, which is what mold writes back.
    double second = s;
    if (p < e && (*p == '.' || *p == ',')) {
        const uint8_t* f = p + 1;
        while (f < e && is_digit(*f)) ++f;
        if (f == p + 1) return false;
        double fraction = 0;
        // When seconds were written, the text from their digits to the end of the fraction is
        // parsed as one float that replaces s ("05.25" gives 5.25). Without seconds, the fraction
        // alone is parsed from the point and added to zero seconds.
        if (second_digits ? !float_text(second_digits, f, &second) : !float_text(p, f, &fraction)) return false;
        second += fraction;
        p = f;
    }
    // The range checks come after parsing so both forms share them: "2360" fails on minute 60.
    if (h > 23 || m > 59 || s > 59) return false;
    *seconds = h * 3600.0 + m * 60.0 + second;
    return true;
}

// Z, or +hh:mm, +hhmm, +hh (or -), within 15 hours, in quarter hours.
bool zone_at(const uint8_t*& p, const uint8_t* e, int32_t* quarters) {
    // The caller must make sure p < e, since *p is read without a check.
    if (*p == 'Z' || *p == 'z') {
        ++p;
        *quarters = 0;
        return true;
    }
    if (*p != '+' && *p != '-') return false;
    bool west = *p++ == '-';
    int32_t n;
    int32_t h = digits_at(p, e, 2, &n);
    if (n != 2 && !(n == 1 && p < e && *p == ':')) return false;  // +2:00 as well as +02:00
    int32_t m = 0;
    if (p < e && *p == ':') ++p;
    if (p < e && is_digit(*p)) {
        m = digits_at(p, e, 2, &n);
        if (n != 2 || m > 59) return false;
    }
    // Minutes count only in whole quarters: +05:30 gives 20 + 2 = 22, and so does +05:40.
    int32_t q = h * 4 + m / 15;
    // Sixty quarters is fifteen hours, so +15:00 passes and +15:15 fails.
    if (q > 60) return false;
    *quarters = west ? -q : q;
    return true;
}

}  // namespace

bool date_text(const uint8_t* s, const uint8_t* e, DateFields* f) {
    *f = DateFields{0, 0, 0, false, 0, false, 0};
    const uint8_t* p = s;
    bool negative = p < e && *p == '-';
    if (negative || (p < e && *p == '+')) ++p;
    int32_t n;
    int32_t first = digits_at(p, e, 8, &n);
    if (first < 0) return false;
    bool compact = false;
    // Eight digits followed by T are the compact form: "20240115T1030" gives 2024-01-15, and a
    // time must follow.
    if (n == 8 && p < e && (*p == 'T' || *p == 't')) {  // yyyymmddThh...
        f->year = first / 10000;
        f->month = first / 100 % 100;
        f->day = first % 100;
        compact = true;
    } else if (n >= 3 && n <= 4) {  // yyyy-mm-dd, yyyy-Www[-d], yyyy-ddd
        f->year = negative ? -first : first;
        if (p >= e || *p != '-') return false;
        ++p;
        if (p < e && (*p == 'W' || *p == 'w')) {
            ++p;
            int32_t week = digits_at(p, e, 2, &n);
            if (n != 2 || week < 1 || week > 53) return false;
            int32_t weekday = 1;
            if (p < e && *p == '-') {
                ++p;
                weekday = digits_at(p, e, 1, &n);
                if (weekday < 1 || weekday > 7) return false;
            }
            // Week 53 exists in years that start on a Thursday, or leap
            // years that start on a Wednesday.
            int64_t jan1 = iso_weekday(days_from_civil(f->year, 1, 1));
            if (week == 53 && jan1 != 4 && !(jan1 == 3 && leap_year(f->year))) return false;
            int64_t jan4 = days_from_civil(f->year, 1, 4);
            // Week 1's Monday is the Monday on or before 4 January. For 2024-W01-1, 4 January is a
            // Thursday (4), so day = jan4 - 3, which is 1 January.
            int64_t day = jan4 - (iso_weekday(jan4) - 1) + (week - 1) * 7 + (weekday - 1);
            civil::YearMonthDay c = civil_from_days(day);
            f->year = c.year, f->month = c.month, f->day = c.day;
        } else {
            const uint8_t* q = p;
            int32_t v = digits_at(q, e, 3, &n);
            // Three digits not followed by '-' are a day of the year: "2024-060" is 29 February in
            // a leap year. Otherwise q is discarded and p stays put, so month_at rereads the
            // digits.
            if (n == 3 && (q >= e || *q != '-')) {  // ordinal
                p = q;
                if (v < 1 || v > (leap_year(f->year) ? 366 : 365)) return false;
                civil::YearMonthDay c = civil_from_days(days_from_civil(f->year, 1, 1) + v - 1);
                f->month = c.month, f->day = c.day;
            } else {
                f->month = month_at(p, e);
                if (f->month < 0 || p >= e || *p != '-') return false;
                ++p;
                f->day = digits_at(p, e, 2, &n);
                if (f->day < 0) return false;
            }
        }
    } else if (n <= 2 && !negative) {  // dd-mm-yyyy, dd/mm/yyyy
        // The same separator must appear twice, as in "15-Jan-2024" or "15/1/2024".
        if (p >= e || (*p != '-' && *p != '/')) return false;
        uint8_t sep = *p++;
        f->day = first;
        f->month = month_at(p, e);
        if (f->month < 0 || p >= e || *p != sep) return false;
        ++p;
        bool before_zero = sep == '/' && p < e && *p == '-';  // years before 0 mold as dd/Mon/-yyyy
        if (before_zero) ++p;
        int32_t year = digits_at(p, e, 4, &n);
        if (year < 0 || (before_zero && n < 3)) return false;
        // One- or two-digit years pivot at 50: "1/2/49" gives 2049 and "1/2/50" gives 1950. Three
        // or four digits are taken as written.
        f->year = before_zero ? -year : n <= 2 ? (year < 50 ? 2000 + year : 1900 + year) : year;
    } else {
        return false;
    }
    // The day is checked against the real month length, so 2023-02-29 fails.
    if (f->month < 1 || f->month > 12 || f->day < 1 || f->day > month_length(f->year, f->month)) return false;
    if (f->year < -9999 || f->year > 9999) return false;
    if (p < e && (*p == '/' || *p == 'T' || *p == 't')) {
        ++p;
        if (!time_of_day_at(p, e, &f->seconds)) return false;
        f->has_time = true;
        // Anything left after the time must be a zone.
        if (p < e) {
            if (!zone_at(p, e, &f->zone)) return false;
            f->has_zone = true;
        }
    } else if (compact) {
        // The compact form must carry a time.
        return false;
    }
    // Trailing bytes of any kind fail the date.
    return p == e;
}

// ---- Money ----

namespace {
// Subtracting 32 from bytes above 96 turns a-z into A-Z; this is applied only to the three letters
// money_shape has already checked.
void upper_ascii(char* text) {
    for (; *text; ++text)
        if (uint8_t(*text) > 96) *text = char(*text - 32);
}
}  // namespace

bool money_shape(const uint8_t* s, const uint8_t* e, MoneyParts* m) {
    const uint8_t* p = s;
    // m is filled in place and never reset, so the caller passes a fresh MoneyParts.
    if (p < e && (*p == '+' || *p == '-')) m->negative = *p++ == '-';
    if (p < e && is_letter(*p)) {
        // A currency code needs three letters, a '$' and at least one more byte: "usd$1" gives
        // "USD" and digits "1".
        if (e - p < 5 || !is_letter(p[1]) || !is_letter(p[2]) || p[3] != '$') return false;
        std::memcpy(m->currency, p, 3);
        upper_ascii(m->currency);
        p += 4;
    } else if (p < e && *p == '$') {
        ++p;
    }
    if (p >= e) return false;
    bool point = false;
    uint8_t previous = 0;
    for (; p < e; previous = *p, ++p) {
        if (is_digit(*p)) {
            m->digits += char(*p);
            if (!point) ++m->integral;
        } else if (*p == '\'') {
            // An apostrophe must sit between two digits, so "1''0" and "1'" fail.
            if (!is_digit(previous) || p + 1 == e || !is_digit(p[1])) return false;
        } else if (*p == '.') {
            // A single point must follow a digit and must not be the last byte, so "1.", ".5" and
            // "1.2.3" fail. "1'234.50" gives digits "123450" with integral 4.
            if (point || !is_digit(previous) || p + 1 == e) return false;
            point = true;
        } else {
            return false;
        }
    }
    return !m->digits.empty();
}

// ---- Point coordinates ----

namespace {
float to_float32(double d) {
    // Finite doubles beyond float range are turned into signed infinity explicitly, because
    // converting an out-of-range double to float is undefined in C++; NaN and infinities pass
    // straight through.
    if (!std::isfinite(d)) return float(d);
    if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return float(d);
}
}  // namespace

uint32_t float_bits(double d) {
    float f = to_float32(d);
    uint32_t bits;
    // memcpy carries the bit pattern over without breaking aliasing rules.
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

bool coordinate(const uint8_t* s, const uint8_t* e, double* out) {
    while (s < e && (*s == ' ' || *s == '\t')) ++s;
    while (e > s && (e[-1] == ' ' || e[-1] == '\t')) --e;
    // A '#' that is inside the text but not last sends it to special_float, as in "1.#INF".
    // Anything else goes to float_text, where a '#' never passes.
    if (s < e && e[-1] != '#' && std::find(s, e, '#') != e) return special_float(s, e, out);
    return float_text(s, e, out);
}

// ---- Conversions from text ----

namespace {
// Character i of a string run in its unit, as a byte (non-ASCII becomes 0xFF).
uint8_t unit_byte(const uint8_t* text, uint32_t unit, int32_t i) {
    uint32_t c = unicode::get_unit(text, unit, uint32_t(i));
    return c < 0x80 ? uint8_t(c) : 0xFF;
}

std::string unit_text(const uint8_t* text, int32_t length, uint32_t unit) {
    std::string bytes;
    for (int32_t i = 0; i < length; ++i) bytes += char(unit_byte(text, unit, i));
    return bytes;
}
}  // namespace

// This is a state machine over character classes. State 10 is a dead end that stops the loop, and
// the text is accepted only if it stops in an accepting state.
bool float_shape(const char* text, int32_t length) {
    // Classes: other, sign, digit, exponent, point, apostrophe.
    static const int8_t next[9][6] = {
        {10, 0, 1, 10, 4, 10}, {10, 10, 1, 6, 5, 2}, {10, 10, 1, 10, 10, 10}, {10, 10, 3, 6, 10, 4},
        {10, 10, 3, 10, 10, 10}, {10, 10, 3, 10, 10, 10}, {10, 7, 8, 10, 10, 10}, {10, 10, 8, 10, 10, 10},
        {10, 10, 8, 10, 10, 10},
    };
    static const bool accepting[9] = {false, true, true, true, true, true, false, false, true};
    int state = 0;
    bool signed_already = false;
    for (int32_t i = 0; i < length && state != 10; ++i) {
        char c = text[i];
        int k = c == '+' || c == '-' ? 1 : (c >= '0' && c <= '9') ? 2 : (c == 'e' || c == 'E') ? 3 : c == '.' ? 4
              : c == '\'' ? 5 : 0;
        if (state == 0 && k == 1) {
            if (signed_already) return false;  // one leading sign only
            signed_already = true;
        }
        state = next[state][k];
    }
    return state != 10 && accepting[state];
}

// Unlike integer_text, a value beyond 32 bits is an error (-2) here rather than being turned into
// a float.
int32_t scan_integer(const uint8_t* text, int32_t length, uint32_t unit, int32_t* code) {
    int32_t i = 0;
    bool negative = false;
    if (length > 0) {
        uint8_t b = unit_byte(text, unit, 0);
        if (b == '+' || b == '-') negative = b == '-', i = 1;
    }
    // An empty text or a lone sign is a shape error.
    if (i >= length) {
        *code = -1;
        return 0;
    }
    int64_t v = 0;
    bool digits = false;
    // Apostrophes are dropped wherever they stand after the sign.
    for (; i < length; ++i) {
        uint8_t b = unit_byte(text, unit, i);
        // Apostrophes are skipped even when they are leading or doubled.
        if (b == '\'') continue;
        digits = true;
        if (!is_digit(b)) {
            *code = -1;
            return 0;
        }
        v = v * 10 + (b - '0');
        // The loop stops as soon as the magnitude passes 2^31, the largest that "-2147483648"
        // needs; "2147483648" gets through this check and fails with -2 once the sign has been
        // applied.
        if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1) {
            *code = -2;
            return 0;
        }
    }
    // A text of apostrophes only has no digits.
    if (!digits) {
        *code = -1;
        return 0;
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<int32_t>::max()) {
        *code = -2;
        return 0;
    }
    return int32_t(v);
}

double scan_float(const uint8_t* text, int32_t length, uint32_t unit, int32_t* code) {
    // The same length bounds as float_text are checked on the character count, before narrowing to
    // bytes.
    if (length >= 313 || length <= 0) {
        *code = -1;
        return std::numeric_limits<double>::quiet_NaN();
    }
    std::string bytes = unit_text(text, length, unit);
    double d;
    if (!float_text(reinterpret_cast<const uint8_t*>(bytes.data()),
                    reinterpret_cast<const uint8_t*>(bytes.data() + bytes.size()), &d)) {
        *code = -1;
        return std::numeric_limits<double>::quiet_NaN();
    }
    return d;
}

void scan_tuple(const uint8_t* text, int32_t length, uint32_t unit, int32_t* code, Cell* target) {
    std::string bytes = unit_text(text, length, unit);
    uint8_t parts[12];
    int32_t count = 0;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data());
    // On failure *target is left untouched.
    if (length <= 0 || !tuple_parts(b, b + bytes.size(), parts, &count)) {
        *code = -1;
        return;
    }
    *target = tuple_cell(parts, count);
}

void scan_money(const uint8_t* text, int32_t length, uint32_t unit, int32_t* code, Cell* target) {
    std::string bytes = unit_text(text, length, unit);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data());
    MoneyParts m;
    // The shape check comes first. make_from_lexer can still refuse the value (an unknown
    // currency, or an amount too long), and that also sets code -1.
    if (!money_shape(b, b + bytes.size(), &m) ||
        !money_type::make_from_lexer(m.negative, m.currency, m.digits.data(), int32_t(m.digits.size()), m.integral,
                                     target))
        *code = -1;
}

}  // namespace vum::scan
