#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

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

// ---- Decoding ----

const uint8_t* data_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// What one decode takes from the front of each input: the code point (U+FFFD
// for what is not valid), how many bytes, and in what form.
struct DecodeCase {
    const char* what;
    std::string in;
    uint32_t cp;
    uint32_t length;
    utf8::Form form;
};

constexpr utf8::Form valid = utf8::Form::valid, ill = utf8::Form::ill_formed, cut = utf8::Form::cut_short;

const DecodeCase decode_cases[] = {
    {"NUL", std::string(1, '\0'), 0x0, 1, valid},
    {"ASCII", "A", 0x41, 1, valid},
    {"last ASCII", "\x7F", 0x7F, 1, valid},
    {"first two-byte", "\xC2\x80", 0x80, 2, valid},
    {"last two-byte", "\xDF\xBF", 0x7FF, 2, valid},
    {"first three-byte", "\xE0\xA0\x80", 0x800, 3, valid},
    {"before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3, valid},
    {"after the surrogates", "\xEE\x80\x80", 0xE000, 3, valid},
    {"U+FFFE decodes: refusing it is the loader's rule", "\xEF\xBF\xBE", 0xFFFE, 3, valid},
    {"first four-byte", "\xF0\x90\x80\x80", 0x10000, 4, valid},
    {"last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, valid},
    {"a valid character then more", "\xC3\xA9z", 0xE9, 2, valid},

    {"overlong NUL", "\xC0\x80", 0xFFFD, 1, ill},
    {"overlong two-byte", "\xC1\xBF", 0xFFFD, 1, ill},
    {"overlong three-byte", "\xE0\x80\x80", 0xFFFD, 1, ill},
    {"overlong three-byte, highest", "\xE0\x9F\xBF", 0xFFFD, 1, ill},
    {"overlong four-byte", "\xF0\x80\x80\x80", 0xFFFD, 1, ill},
    {"overlong four-byte, highest", "\xF0\x8F\xBF\xBF", 0xFFFD, 1, ill},

    {"first high surrogate", "\xED\xA0\x80", 0xFFFD, 1, ill},
    {"first low surrogate", "\xED\xB0\x80", 0xFFFD, 1, ill},
    {"last surrogate", "\xED\xBF\xBF", 0xFFFD, 1, ill},

    {"just past U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1, ill},
    {"lead F5", "\xF5\x80\x80\x80", 0xFFFD, 1, ill},
    {"lead F8", "\xF8\x88\x80\x80\x80", 0xFFFD, 1, ill},
    {"lead FF", "\xFF", 0xFFFD, 1, ill},

    {"stray continuation", "\x80", 0xFFFD, 1, ill},
    {"stray last continuation", "\xBF\x41", 0xFFFD, 1, ill},
    {"broken after the lead", "\xC3\x41", 0xFFFD, 1, ill},
    {"broken after two", "\xE2\x82\x41", 0xFFFD, 2, ill},
    {"broken after three", "\xF0\x9F\x98\x41", 0xFFFD, 3, ill},
    {"a lead breaks a lead", "\xE2\xC3\xA9", 0xFFFD, 1, ill},

    {"cut short after a two-byte lead", "\xC3", 0xFFFD, 1, cut},
    {"cut short after two of three", "\xE2\x82", 0xFFFD, 2, cut},
    {"cut short after one of four", "\xF0", 0xFFFD, 1, cut},
    {"cut short after three of four", "\xF0\x9F\x98", 0xFFFD, 3, cut},
};

TEST(Utf8Decoder, DecodeTable) {
    for (const DecodeCase& c : decode_cases) {
        utf8::Decoded d = utf8::decode(data_of(c.in), data_of(c.in) + c.in.size());
        EXPECT_EQ(d.cp, c.cp) << c.what;
        EXPECT_EQ(d.length, c.length) << c.what;
        EXPECT_EQ(int(d.form), int(c.form)) << c.what;
        EXPECT_EQ(d.valid(), c.form == valid) << c.what;
        // A byte past the end given is never read: the same input with its
        // tail cut off at the decoded length decodes the same way.
        utf8::Decoded head = utf8::decode(data_of(c.in), data_of(c.in) + c.length);
        if (c.form != ill) {
            EXPECT_EQ(head.length, c.length) << c.what;
        }
    }
}

// The byte-at-a-time decoder, fed each input until it has a character, says
// what decode says: the same code point for a valid one, the ill-formed part
// as the byte taken or the one left over.
TEST(Utf8Decoder, StreamingAgreesWithDecode) {
    for (const DecodeCase& c : decode_cases) {
        utf8::Decoder d;
        uint32_t taken = 0;
        utf8::Decoder::Step step = utf8::Decoder::Step::more;
        while (step == utf8::Decoder::Step::more && taken < c.in.size()) step = d.feed(uint8_t(c.in[taken++]));
        switch (c.form) {
            case valid:
                EXPECT_EQ(int(step), int(utf8::Decoder::Step::done)) << c.what;
                EXPECT_EQ(d.code_point(), c.cp) << c.what;
                EXPECT_EQ(taken, c.length) << c.what;
                break;
            case ill:
                if (c.length == 1 && step == utf8::Decoder::Step::bad_byte) {
                    EXPECT_EQ(taken, 1u) << c.what;
                } else {
                    EXPECT_EQ(int(step), int(utf8::Decoder::Step::broken)) << c.what;
                    EXPECT_EQ(taken - 1, c.length) << c.what;  // the breaking byte is not the part's
                }
                break;
            case cut:
                EXPECT_EQ(int(step), int(utf8::Decoder::Step::more)) << c.what;
                break;
        }
    }
}

TEST(Utf8Decoder, EveryScalarValueDecodesFromItsEncoding) {
    char out[4];
    for (uint32_t cp = 0; cp <= 0x10FFFF; cp++) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        int n = utf8::encode_char(cp, out);
        auto* p = reinterpret_cast<const uint8_t*>(out);
        utf8::Decoded d = utf8::decode(p, p + n);
        ASSERT_TRUE(d.valid()) << std::hex << cp;
        ASSERT_EQ(d.cp, cp);
        ASSERT_EQ(d.length, uint32_t(n));
    }
}

TEST(Utf8Decoder, ValidityOfWholeText) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"caf\xE9", false},
        {"ends cut \xE2\x82", false},
        {"\xED\xA0\x80", false},
        {"\xC0\xAF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::valid(data_of(c.text), data_of(c.text) + c.text.size()), c.valid) << c.text;
}

// ---- Stepping and counting ----

// The character starts of a text, by byte index, as stepping forward finds
// them, with the count and the skips that must agree.
struct BoundaryCase {
    std::string text;
    std::vector<size_t> starts;
};

const BoundaryCase boundary_cases[] = {
    {"", {}},
    {"ab", {0, 1}},
    {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", {0, 1, 3, 6, 10}},
    {"\x80\x80", {0, 1}},                       // each stray byte is one part
    {"\xE0\x80", {0, 1}},                       // a lead whose next byte breaks it
    {"\xC3\xA9\xA9", {0, 2}},                   // a valid character then a stray byte
    {"\xE2\x82\xAC\x82\xAC", {0, 3, 4}},
    {"x\xE2\x82", {0, 1}},                      // cut short by the end: one part
    {"\xE2\x82x", {0, 2}},                      // broken off: the part is the two bytes
    {"\xF0\x9F\x98\x80\x80\x80\x80\x80", {0, 4, 5, 6, 7}},
};

TEST(Utf8Boundaries, StepCountAndSkipAgree) {
    for (const BoundaryCase& c : boundary_cases) {
        std::string_view t = c.text;
        std::vector<size_t> forward;
        for (size_t at = 0; at < t.size(); at = utf8::next(t, at)) forward.push_back(at);
        EXPECT_EQ(forward, c.starts) << c.text;
        std::vector<size_t> backward;
        for (size_t at = t.size(); at > 0;) backward.insert(backward.begin(), at = utf8::previous(t, at));
        EXPECT_EQ(backward, c.starts) << c.text;
        EXPECT_EQ(utf8::count(t), c.starts.size()) << c.text;
        for (size_t k = 0; k < c.starts.size(); k++) EXPECT_EQ(utf8::skip(t, 0, k), c.starts[k]) << c.text;
        EXPECT_EQ(utf8::skip(t, 0, c.starts.size() + 3), t.size()) << c.text;
    }
}

// Stepping back finds the starts stepping forward found, whatever the
// bytes: random text over the bytes that matter to the decoder.
TEST(Utf8Boundaries, BackwardMatchesForwardOnAnyBytes) {
    const uint8_t alphabet[] = {'a', 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0,
                                0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    std::mt19937 random(7);
    for (int round = 0; round < 20000; round++) {
        std::string text(size_t(random() % 9), '\0');
        for (char& b : text) b = char(alphabet[random() % sizeof alphabet]);
        std::string_view t = text;
        std::vector<size_t> forward, backward;
        for (size_t at = 0; at < t.size(); at = utf8::next(t, at)) forward.push_back(at);
        for (size_t at = t.size(); at > 0;) backward.insert(backward.begin(), at = utf8::previous(t, at));
        ASSERT_EQ(forward, backward) << testing::PrintToString(std::vector<uint8_t>(text.begin(), text.end()));
        ASSERT_EQ(utf8::count(t), forward.size());
        // Decoding each part takes it whole and shows what is not valid as U+FFFD.
        for (size_t at : forward) {
            utf8::Decoded d = utf8::decode(t, at);
            ASSERT_EQ(at + d.length, utf8::next(t, at));
            if (!d.valid()) {
                ASSERT_EQ(d.cp, utf8::replacement);
            }
        }
    }
}

}  // namespace
