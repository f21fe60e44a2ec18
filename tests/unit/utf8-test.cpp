#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "memory/unicode.h"

using namespace vum;

namespace {

// The one encoder's policy, at each edge of each form: what has no
// well-formed UTF-8 (lone surrogates, past U+10FFFF) is U+FFFD, NUL is
// the byte 0, everything else is its shortest form.
struct Utf8PolicyCase {
    uint32_t cp;
    std::string bytes;
};

const Utf8PolicyCase utf8_policy[] = {
    {0x0, std::string(1, '\0')},
    {0x41, "A"},
    {0x7F, "\x7F"},
    {0x80, "\xC2\x80"},
    {0x7FF, "\xDF\xBF"},
    {0x800, "\xE0\xA0\x80"},
    {0xD7FF, "\xED\x9F\xBF"},
    {0xD800, "\xEF\xBF\xBD"},  // the first high surrogate
    {0xDBFF, "\xEF\xBF\xBD"},
    {0xDC00, "\xEF\xBF\xBD"},  // the first low surrogate
    {0xDFFF, "\xEF\xBF\xBD"},
    {0xE000, "\xEE\x80\x80"},
    {0xFFFD, "\xEF\xBF\xBD"},
    {0xFFFF, "\xEF\xBF\xBF"},
    {0x10000, "\xF0\x90\x80\x80"},
    {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    {0x110000, "\xEF\xBF\xBD"},
    {0x1FFFFF, "\xEF\xBF\xBD"},  // the last a four-byte lead could carry
    {0xFFFFFFFF, "\xEF\xBF\xBD"},
};

TEST(Utf8Encoder, PolicyTable) {
    for (const Utf8PolicyCase& c : utf8_policy) {
        char out[4];
        int n = utf8::encode_char(c.cp, out);
        EXPECT_EQ(std::string(out, size_t(n)), c.bytes) << std::hex << c.cp;
        std::string appended = "x";
        utf8::append(appended, c.cp);
        EXPECT_EQ(appended, "x" + c.bytes) << std::hex << c.cp;
    }
}

// Whatever goes in, what comes out is one well-formed character that the
// runtime's strict decoder reads back as the code point the policy names,
// so no writer can hand a consumer bytes it must refuse.
TEST(Utf8Encoder, EveryOutputDecodesToWhatThePolicyNames) {
    char out[4];
    auto check = [&](uint32_t cp) {
        int n = utf8::encode_char(cp, out);
        auto* p = reinterpret_cast<const uint8_t*>(out);
        int32_t decoded = -1;
        ASSERT_EQ(unicode::decode_utf8_char(p, p + n, &decoded), p + n) << std::hex << cp;
        bool has_form = cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        ASSERT_EQ(uint32_t(decoded), has_form ? cp : 0xFFFDu) << std::hex << cp;
    };
    for (uint32_t cp = 0; cp <= 0x110100; cp++) check(cp);
    for (uint32_t cp : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) check(cp);
}

}  // namespace
