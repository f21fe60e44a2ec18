// Molding text in braces: which "{" stays as it is and which is escaped.
// One pass decides it; the answers must be those of asking, at every "{",
// whether it is closed before the end.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "datatype-fixture.h"
#include "datatypes/string-text.h"
#include "datatypes/string.h"
#include "memory/series.h"

using namespace vum;

namespace {

class StringMoldBracesTest : public DatatypeTest {
protected:
    static Cell* text(const std::string& utf8) {
        Cell* slot = stack::push_cell();
        *slot = string::from_utf8(utf8.c_str());
        return slot;
    }
};

TEST_F(StringMoldBracesTest, MoldsTrickyTextAsBefore) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        // The first brace left open escapes every "{" after it, closed or
        // not, and the "}" that then have nothing open.
        {"{{{}\"", "{^{^{^{^}\"}"},
        {"}{\"", "{^}^{\"}"},
        {"{a}{b\"", "{{a}^{b\"}"},
        {"}}{{\"", "{^}^}^{^{\"}"},
        {"{{}}}{\"", "{{{}}^}^{\"}"},
        {"{{x}}}{{y}\"", "{{{x}}^}^{^{y^}\"}"},
        {"{{{{{}}}\"", "{^{^{^{^{^{^}^}^}\"}"},
        {"}}}{{}\"", "{^}^}^}^{^{^}\"}"},
        {"\"{x{y}z}", "{\"{x{y}z}}"},
        {"\"}{}{}", "{\"^}{}{}}"},
        {"{\"}", "{{\"}}"},
        // Carets double, inside braces and in quotes.
        {"a^b{c}\"", "{a^^b{c}\"}"},
        {"{^{}\"", "{^{^^^{^}\"}"},
        {"^{\"^}", "{^^{\"^^}}"},
        {"a}b^", "\"a}b^^\""},
        // Line feeds choose braces and are escaped inside them.
        {"{\n}\n{\n", "{{^/}^/^{^/}"},
        // Short text without quotes keeps double quotes, braces as they are.
        {"a{b", "\"a{b\""},
        {"{}{}{", "\"{}{}{\""},
        // Wide text: two- and four-byte units.
        {"\"{\xC3\xA9}\xE2\x82\xAC{", "{\"{\xC3\xA9}\xE2\x82\xAC^{}"},
        {"\xF0\x9F\x98\x80{\"}", "{\xF0\x9F\x98\x80{\"}}"},
    };
    for (const Case& c : cases) EXPECT_EQ(mold(*text(c.input)), c.expected) << c.input;

    // Fifty characters choose braces; a tab inside them is escaped.
    std::string long_text = std::string(45, 'x') + "{\t}{}";
    EXPECT_EQ(mold(*text(long_text)), "{" + std::string(45, 'x') + "{^-}{}}");
    EXPECT_EQ(actions::mold_text(text("{\xC3\xA9}\""), true), "{{^(E9)}\"}");
}

// With a part, a brace closed only past the part's end is open.
TEST_F(StringMoldBracesTest, APartEndsTheTextTheBracesAreCountedIn) {
    Cell* s = text("y{{x}}" + std::string(50, 'y'));
    for (auto [limit, expected] : {std::pair{4, "{y^{"}, std::pair{8, "{y{{x}}y"}}) {
        Cell* out = stack::push_cell();
        *out = string::make_cell(8);
        actions::call_mold(s, out->w2, false, false, false, true, limit, 0);
        Cell cut = *out;
        EXPECT_EQ(string::to_utf8(&cut).substr(0, size_t(limit)), expected) << limit;
    }
}

// The one pass against the question asked at every brace, over many texts
// of braces, letters and quotes.
TEST_F(StringMoldBracesTest, OnePassFindsTheBraceThatTheScanAtEachBraceFinds) {
    std::mt19937 random(78);
    const char alphabet[] = "{{}}x";
    for (int round = 0; round < 20000; round++) {
        std::string t(size_t(random() % 24), ' ');
        for (char& c : t) c = alphabet[random() % 5];
        const auto* data = reinterpret_cast<const uint8_t*>(t.data());
        int32_t end = int32_t(t.size());
        for (int32_t from = 0; from <= end; from += 3) {
            int32_t expected = -1;
            for (int32_t i = from; i < end && expected < 0; i++)
                if (t[size_t(i)] == '{' && !string::braces_balanced(data, i, end, 1)) expected = i;
            ASSERT_EQ(string::first_unclosed_brace(data, from, end, 1), expected) << t << " from " << from;
        }
    }
}

}  // namespace
