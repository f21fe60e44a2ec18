// The consoles' history file: its entries written and read back, two
// consoles' saves merged, and a file replaced whole or not at all.
#include "gui-console/console-history.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file-system.h"

using namespace vum;
using Entries = console_history::Entries;

TEST(ConsoleHistory, EntriesReadBackAsWritten) {
    const Entries entries = {"plain", "a \"quoted\" ^caret", "two\nlines\tand tab", std::string("ctl\x01\x7F", 5),
                             "héllo €𝄞", ""};
    std::string text;
    for (const std::string& e : entries) text += console_history::entry_text(e);
    EXPECT_EQ(console_history::parse(text), entries);
    // A line that is no string of ours (edited by hand: no quotes, a quote
    // the line ends before, a bad escape, more after the string) is kept as
    // its text; blank lines are no entries.
    EXPECT_EQ(console_history::parse("junk\n\"a\"\n\"open\n  \"b\"  \n\"^(41)^(1F600)\"\n\"bad ^(zz)\"\n\n  \r\n"
                                     "\"c\" more\nprint \"x\"\r\n"),
              (Entries{"junk", "a", "\"open", "b", "A\xF0\x9F\x98\x80", "\"bad ^(zz)\"", "\"c\" more", "print \"x\""}));
}

TEST(ConsoleHistory, TwoConsolesKeepEachOthersInputs) {
    struct Case {
        const char* what;
        Entries ours, ours_base, theirs, file_base, merged;
    };
    const Case cases[] = {
        {"nobody else saved", {"a2", "a1", "h"}, {"h"}, {"h"}, {"h"}, {"a2", "a1", "h"}},
        {"another saved meanwhile", {"a1", "h"}, {"h"}, {"b1", "h"}, {"h"}, {"a1", "b1", "h"}},
        {"after a merge, more from both", {"a2", "a1", "h"}, {"a1", "h"}, {"b2", "a1", "b1", "h"},
         {"a1", "b1", "h"}, {"a2", "b2", "a1", "b1", "h"}},
        {"ours replaced its newest (an input growing)", {"a1\nx", "h"}, {"a1", "h"}, {"b1", "a1", "h"},
         {"a1", "h"}, {"a1\nx", "b1", "h"}},
        {"ours dropped its newest", {"h"}, {"a1", "h"}, {"a1", "h"}, {"a1", "h"}, {"h"}},
        {"no file when read, one now", {"a1"}, {}, {"b1", "b0"}, {}, {"a1", "b1", "b0"}},
        {"the file is gone", {"a1", "h"}, {"h"}, {}, {"h"}, {"a1"}},
        {"the same line typed in both", {"x", "h"}, {"h"}, {"x", "h"}, {"h"}, {"x", "x", "h"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(console_history::merge(c.ours, c.ours_base, c.theirs, c.file_base), c.merged) << c.what;
}

namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(ConsoleFiles, ReplacedWholeOrNotAtAll) {
    char name[] = "/tmp/vum-console-files-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string dir = name;
    const std::string path = dir + "/f";
    EXPECT_EQ(platform::replace_file(path.c_str(), "one", 0600), 0);
    EXPECT_EQ(contents(path), "one");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The old file's permissions stay; a link is followed, not replaced.
    chmod(path.c_str(), 0640);
    const std::string link = dir + "/link";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    EXPECT_EQ(platform::replace_file(link.c_str(), "two", 0600), 0);
    EXPECT_EQ(contents(path), "two");
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // A folder that cannot be written: the reason, the old file as it was,
    // nothing left beside it.
    EXPECT_EQ(platform::replace_file((dir + "/no/such/f").c_str(), "x", 0600), ENOENT);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 2);
    std::filesystem::remove_all(dir);
}
