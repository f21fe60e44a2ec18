// The consoles' history file: its entries written and read back, two
// consoles' saves merged, and a file replaced whole or not at all.
#include "gui-console/console-history.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

namespace {

// The kernel's guards for sticky folders switched on while it lives, put
// back as they were after; `reason` is why they could not be.
class StickyGuardsOn {
public:
    StickyGuardsOn() {
        if (geteuid() != 0) {
            reason = "switching the kernel's guards and planting another user's files take root";
            return;
        }
        for (const char* name : names) {
            saved.push_back(contents(name));
            std::ofstream out(name);
            out << "1";
            out.close();
            if (!out || contents(name).rfind("1", 0) != 0) {
                reason = std::string("the kernel's guards cannot be switched here: ") + name;
                return;
            }
        }
    }
    ~StickyGuardsOn() {
        for (size_t i = 0; i < saved.size(); i++) std::ofstream(names[i]) << saved[i];
    }
    std::string reason;

private:
    static constexpr const char* names[2] = {"/proc/sys/fs/protected_symlinks", "/proc/sys/fs/protected_regular"};
    std::vector<std::string> saved;
};

}  // namespace

// The consoles' saves meet the guards as a whole write does: in a sticky
// folder anyone may write, a link or a file another user planted under the
// file's name is refused, and what it names stays as it was.
TEST(ConsoleFiles, ReplacementMeetsTheKernelsGuardsInStickyFolders) {
    StickyGuardsOn guards;
    if (!guards.reason.empty()) GTEST_SKIP() << guards.reason;
    char name[] = "/tmp/vum-console-sticky-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string dir = name;
    const std::string shared = dir + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string victim = dir + "/victim";
    std::ofstream(victim) << "victim";
    const std::string link = shared + "/history";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    const std::string planted = shared + "/settings";
    std::ofstream(planted) << "theirs";
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    EXPECT_EQ(platform::replace_file(link.c_str(), "root's", 0600), EACCES);
    EXPECT_EQ(platform::replace_file(planted.c_str(), "root's", 0600), EACCES);
    EXPECT_EQ(contents(victim), "victim");
    EXPECT_EQ(contents(planted), "theirs");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared), std::filesystem::directory_iterator()), 2);
    std::filesystem::remove_all(dir);
}
