/*
 * Exercises the snapdiff C interface. SD_CreateSnapShot writes the files matched by a
 * semicolon-separated mask list into a snapshot file. SD_DetectChanges compares a fresh listing
 * against that file and returns N=, C= and D= lines, which SD_FreeText releases. SD_LastError
 * holds the message of the last call. Each case runs in a fixture that makes a private temporary
 * folder holding a watched in/ folder and a state/snap.dat path, and replaces "@" in masks by the
 * in/ path. The checks cover line format, age and size encoding, mask matching, pairing of old and
 * new lines, concurrency, and failures forced through resource limits.
 */
#include "snapdiff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Defined in header_check.c, which is compiled as C; it returns SD_OK when the header's calls link
// and SD_LastError gives a string.
extern "C" int snapdiff_header_check(void);

namespace {

namespace fs = std::filesystem;

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Lets mktime decide whether daylight saving applies, so the result is the given wall-clock
    // time in either season.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// 2023-05-17 13:45:30 local time; packed: (43 << 9 | 5 << 5 | 17) << 16 | (13 << 11 | 45 << 5 | 15).
const std::time_t SampleTime = LocalTime(2023, 5, 17, 13, 45, 30);
// The age text expected for a file last written at SampleTime. The odd 30 seconds are stored
// halved as 15, so SampleTime plus one second gives the same text.
const std::string Age = "1454468527";

// Lines of a text whose every line ends in CR LF.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        // A trailing piece without CR LF fails the calling case and is dropped. Empty text gives
        // no lines.
        EXPECT_NE(end, std::string::npos) << "line without CR LF in: " << text;
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Sets a resource limit for the life of the object.
class ResourceLimit {
public:
    // Only the soft limit changes and the hard limit keeps its saved value. The destructor puts
    // back the saved pair so later cases run unrestricted.
    ResourceLimit(int resource, rlim_t soft) : resource_(resource) {
        getrlimit(resource_, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = soft;
        setrlimit(resource_, &limit);
    }
    ~ResourceLimit() { setrlimit(resource_, &saved_); }

private:
    int resource_;
    rlimit saved_{};
};

class SnapdiffTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the XXXXXX in place, so pattern itself becomes the created folder's
        // path.
        std::string pattern = (fs::temp_directory_path() / "snapdiff-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // in_ ends in a slash, so both in_ + name and the "@" expansion in masks form valid paths.
        in_ = root_ + "/in/";
        fs::create_directory(in_);
        fs::create_directory(root_ + "/state");
        // The state folder is kept apart from in/ so snapshot files never show up in "@*"
        // listings, except in the case that writes one into in/ on purpose.
        snapshot_ = root_ + "/state/snap.dat";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Creates or rewrites in/name with size bytes (sparse), last written at t.
    void WriteFile(const std::string& name, off_t size, std::time_t t = SampleTime) {
        const std::string path = in_ + name;
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(ftruncate(fd, size), 0) << path;
        close(fd);
        SetTime(name, t);
    }
    void SetTime(const std::string& name, std::time_t t) {
        // The first entry sets the access time and the second the modification time, both to whole
        // seconds.
        const timespec times[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (in_ + name).c_str(), times, 0), 0) << name;
    }
    void Rename(const std::string& from, const std::string& to) { fs::rename(in_ + from, in_ + to); }

    // "@" in a mask list stands for the watched folder.
    std::string Masks(std::string masks) const {
        // The next search starts past the inserted folder text, so an "@" inside the folder path
        // is not replaced again.
        for (std::size_t at = masks.find('@'); at != std::string::npos; at = masks.find('@', at + in_.size()))
            masks.replace(at, 1, in_);
        return masks;
    }
    // The snapshot line of in/name as written at SampleTime.
    std::string Line(const std::string& name, off_t size, const std::string& age = Age) const {
        // A snapshot line without its CR LF: quoted full path, quoted age and quoted size,
        // separated by commas.
        return "\"" + in_ + name + "\",\"" + age + "\",\"" + std::to_string(size) + "\"";
    }

    void Snapshot(const std::string& masks) {
        ASSERT_EQ(SD_CreateSnapShot(Masks(masks).c_str(), snapshot_.c_str()), SD_OK) << SD_LastError();
    }
    std::string Detect(const std::string& masks) {
        // The returned text belongs to the caller until SD_FreeText. A null result yields
        // "<failed>" so the comparison that follows fails visibly.
        char* text = SD_DetectChanges(Masks(masks).c_str(), snapshot_.c_str());
        EXPECT_NE(text, nullptr) << SD_LastError();
        if (text == nullptr) return "<failed>";
        std::string result = text;
        SD_FreeText(text);
        return result;
    }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    // Writes the given lines with CR LF ends, so a case can hand-craft the old side of a
    // comparison.
    void WriteSnapshot(const std::vector<std::string>& lines) {
        std::ofstream out(snapshot_, std::ios::binary);
        for (const auto& line : lines)
            out << line << "\r\n";
    }
    // Names of the snapshot's files relative to the watched folder, sorted.
    std::vector<std::string> SnapshotNames() {
        std::vector<std::string> names;
        for (const auto& line : Lines(ReadFile(snapshot_))) {
            // Every line must begin with a quote and the watched folder; the name runs up to the
            // next quote.
            EXPECT_EQ(line.rfind("\"" + in_, 0), 0u) << line;
            const std::size_t start = 1 + in_.size();
            names.push_back(line.substr(start, line.find('"', start) - start));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string root_;
    std::string in_;
    std::string snapshot_;
};

// ---- Snapshot file -------------------------------------------------------------------------------

TEST_F(SnapdiffTest, SnapshotLineFormat) {
    WriteFile("a.txt", 1234);
    Snapshot("@a.txt");
    EXPECT_EQ(ReadFile(snapshot_), "\"" + in_ + "a.txt\",\"1454468527\",\"1234\"\r\n");

    // A mask list that matches nothing still leaves an existing, empty snapshot file.
    Snapshot("@nothing-*");
    EXPECT_TRUE(fs::exists(snapshot_));
    EXPECT_EQ(ReadFile(snapshot_), "");
}

TEST_F(SnapdiffTest, AgeIsPackedLocalTime) {
    struct Row {
        const char* name;
        std::time_t time;
        const char* age;
    };
    const Row rows[] = {
        {"first day of the format", LocalTime(1980, 1, 1, 0, 0, 0), "2162688"},
        {"odd second rounds down", LocalTime(2023, 5, 17, 13, 45, 31), "1454468527"},
        {"from 2044 on the number is negative", LocalTime(2050, 1, 1, 0, 0, 0), "-1943994368"},
        {"last second of the format", LocalTime(2107, 12, 31, 23, 59, 59), "-6307971"},
        {"before 1980 holds the first value", LocalTime(1975, 6, 1, 12, 0, 0), "2162688"},
        {"after 2107 holds the last value", LocalTime(2150, 1, 1, 0, 0, 0), "-6307971"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The same file is rewritten each round, and the snapshot is overwritten with its one
        // line.
        WriteFile("f", 1, row.time);
        Snapshot("@f");
        EXPECT_EQ(ReadFile(snapshot_), Line("f", 1, row.age) + "\r\n");
    }
}

TEST_F(SnapdiffTest, SizeIsLow32BitsSigned) {
    struct Row {
        const char* name;
        off_t size;
        const char* field;
    };
    // Only the low 32 bits of the size count, read as signed: 2^31 prints as -2147483648, and 2^32
    // + 5 prints as 5.
    const Row rows[] = {
        {"empty", 0, "0"},
        {"just below 2 GiB", 0x7FFFFFFF, "2147483647"},
        {"2 GiB", off_t{1} << 31, "-2147483648"},
        {"3 GiB", off_t{3} << 30, "-1073741824"},
        {"4 GiB and 5 bytes", (off_t{1} << 32) + 5, "5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile("big", row.size);
        Snapshot("@big");
        EXPECT_EQ(ReadFile(snapshot_), "\"" + in_ + "big\",\"" + Age + "\",\"" + row.field + "\"\r\n");
    }
}

TEST_F(SnapdiffTest, ListsNormalFilesOnly) {
    WriteFile("plain", 1);
    WriteFile(".hidden", 1);
    fs::create_directory(in_ + "sub");
    WriteFile("sub/inner", 1);
    ASSERT_EQ(mkfifo((in_ + "pipe").c_str(), 0644), 0);
    fs::create_symlink(in_ + "plain", in_ + "link");
    fs::create_symlink(in_ + "gone", in_ + "broken");
    fs::create_symlink(in_ + "sub", in_ + "folderlink");
    // The snapshot format has no escapes: such names cannot be stored and are left out.
    WriteFile("quote\"name", 1);
    WriteFile("line\nbreak", 1);
    WriteFile("carriage\rreturn", 1);

    Snapshot("@*");
    // Only the plain file and the link to it are listed. The hidden file, folder, pipe, broken
    // link, link to a folder and the three names with quote or line-break characters are all left
    // out.
    EXPECT_EQ(SnapshotNames(), (std::vector<std::string>{"link", "plain"}));
    // Naming each excluded entry directly still lists none of them, so the exclusion does not
    // depend on "*".
    Snapshot("@.hidden;@sub;@pipe;@broken");
    EXPECT_EQ(ReadFile(snapshot_), "");
}

TEST_F(SnapdiffTest, MaskMatching) {
    // ".h.txt" appears in no expected list, not even under "*.txt", because hidden files are
    // skipped.
    for (const char* name :
         {"a.txt", "b.txt", "ab.txt", "a.txt.bak", "readme", "data.csv", "é.txt", ".h.txt"})
        WriteFile(name, 1);
    struct Row {
        const char* name;
        std::string masks;
        std::vector<std::string> files;
    };
    const std::vector<std::string> every = {"a.txt",    "a.txt.bak", "ab.txt", "b.txt",
                                            "data.csv", "readme",    "é.txt"};
    const Row rows[] = {
        {"star", "@*.txt", {"a.txt", "ab.txt", "b.txt", "é.txt"}},
        {"question mark is one character", "@?.txt", {"a.txt", "b.txt", "é.txt"}},
        {"two question marks", "@??.txt", {"ab.txt"}},
        {"star inside", "@a*t", {"a.txt", "ab.txt"}},
        {"star dot star is every file", "@*.*", every},
        {"dot star also matches no extension", "@readme.*", {"readme"}},
        {"plain name", "@a.txt", {"a.txt"}},
        {"letter case counts", "@*.TXT", {}},
        {"missing file", "@missing.txt", {}},
        {"missing folder", "@nowhere/*", {}},
        {"folder without a name", "@", {}},
        {"empty entries between semicolons", "@data.csv;;@readme;", {"data.csv", "readme"}},
        {"only semicolons", ";;", {}},
        {"last entry without semicolon", "@readme;@data.csv", {"data.csv", "readme"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Snapshot(row.masks);
        EXPECT_EQ(SnapshotNames(), row.files);
    }
}

TEST_F(SnapdiffTest, LinesFollowMaskOrder) {
    WriteFile("a", 1);
    WriteFile("b", 2);
    // A mask given twice writes its line twice, and lines follow the order of the masks.
    Snapshot("@b;@a;@b");
    EXPECT_EQ(ReadFile(snapshot_), Line("b", 2) + "\r\n" + Line("a", 1) + "\r\n" + Line("b", 2) + "\r\n");
}

TEST_F(SnapdiffTest, SnapshotInWatchedFolderDoesNotListItsTemporaryFile) {
    WriteFile("a", 1);
    const std::string inside = in_ + "snap.dat";
    ASSERT_EQ(SD_CreateSnapShot(Masks("@*").c_str(), inside.c_str()), SD_OK) << SD_LastError();
    EXPECT_EQ(ReadFile(inside), Line("a", 1) + "\r\n");
    // The folder holds only "a" and snap.dat, so no temporary file was listed or left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(in_), fs::directory_iterator()), 2);
}

TEST_F(SnapdiffTest, MaskWithoutFolderUsesWorkingFolder) {
    WriteFile("data.csv", 3);
    const fs::path saved = fs::current_path();
    fs::current_path(in_);
    const int result = SD_CreateSnapShot("*.csv", snapshot_.c_str());
    fs::current_path(saved);
    ASSERT_EQ(result, SD_OK) << SD_LastError();
    // Without a folder the stored path is the bare name as matched, not an absolute path.
    EXPECT_EQ(ReadFile(snapshot_), "\"data.csv\",\"" + Age + "\",\"3\"\r\n");
}

// ---- Change list ---------------------------------------------------------------------------------

TEST_F(SnapdiffTest, ChangeListOrder) {
    WriteFile("a", 1);
    WriteFile("b", 1);
    WriteFile("c", 1);
    WriteFile("d", 1);
    Snapshot("@a;@b;@c;@d");
    WriteFile("a", 2);
    fs::remove(in_ + "b");
    WriteFile("d", 3);
    WriteFile("e", 4);
    WriteFile("f", 5);
    const std::string masks = "@f;@a;@b;@c;@d;@e";
    const std::string before = ReadFile(snapshot_);
    // N lines come first, in current-listing order (f before e, as the masks list them). Then old
    // lines in old order: C carries the new values, D the old ones, and the unchanged c yields
    // nothing.
    EXPECT_EQ(Detect(masks), "N=" + Line("f", 5) + "\r\nN=" + Line("e", 4) + "\r\nC=" + Line("a", 2) +
                                 "\r\nD=" + Line("b", 1) + "\r\nC=" + Line("d", 3) + "\r\n");
    EXPECT_EQ(ReadFile(snapshot_), before); // detection leaves the snapshot alone
    Snapshot(masks);
    EXPECT_EQ(Detect(masks), "");
}

TEST_F(SnapdiffTest, AgeHasTwoSecondSteps) {
    struct Row {
        const char* name;
        std::time_t newTime;
        bool reported;
    };
    // SampleTime ends on an even second, 30. Adding 1 gives 31, which falls in the same two-second
    // step. Adding 2 gives 32, the next step.
    const Row rows[] = {
        {"touched within the same two seconds", SampleTime + 1, false},
        {"touched two seconds later", SampleTime + 2, true},
        {"touched earlier", SampleTime - 60, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile("f", 7);
        Snapshot("@*");
        SetTime("f", row.newTime);
        EXPECT_EQ(Detect("@*") != "", row.reported);
    }
}

TEST_F(SnapdiffTest, SameSizeAndAgeIsNoChange) {
    WriteFile("f", 4);
    Snapshot("@*");
    // The contents change but size and time are put back, and contents are not compared.
    std::ofstream(in_ + "f", std::ios::binary) << "abcd";
    SetTime("f", SampleTime);
    EXPECT_EQ(Detect("@*"), "");
}

TEST_F(SnapdiffTest, RenameIsDeletedAndNew) {
    WriteFile("old.txt", 3);
    Snapshot("@*.txt");
    Rename("old.txt", "new.txt");
    // A rename has no link between its names: the new name is reported as N and the old one as D.
    EXPECT_EQ(Detect("@*.txt"), "N=" + Line("new.txt", 3) + "\r\nD=" + Line("old.txt", 3) + "\r\n");
}

TEST_F(SnapdiffTest, LetterCaseOfNamesIsIgnored) {
    // Names are compared without regard to case and the lines of a pair upper-cased, so a
    // rename that only changes case is no change; with another size it is a change under the
    // new name.
    WriteFile("report.txt", 3);
    WriteFile("été.txt", 4);
    Snapshot("@*");
    Rename("report.txt", "Report.TXT");
    Rename("été.txt", "ÉTÉ.txt");
    EXPECT_EQ(Detect("@*"), "");

    WriteFile("Report.TXT", 5);
    // The C line carries the current spelling and size.
    EXPECT_EQ(Detect("@*"), "C=" + Line("Report.TXT", 5) + "\r\n");

    // An old line written in other letter case pairs with the file and equals it.
    WriteSnapshot({"\"" + in_ + "REPORT.TXT\",\"" + Age + "\",\"5\"", Line("ÉTÉ.txt", 4)});
    EXPECT_EQ(Detect("@*"), "");
}

TEST_F(SnapdiffTest, NamesDifferingOnlyInCaseStayApart) {
    // Two such files can share a folder here; each keeps its own partner.
    WriteFile("a.txt", 1);
    Snapshot("@*");
    WriteFile("A.txt", 2);
    // A.txt counts as new although the old side holds a.txt.
    EXPECT_EQ(Detect("@*"), "N=" + Line("A.txt", 2) + "\r\n");
    Snapshot("@*");
    fs::remove(in_ + "a.txt");
    // a.txt is reported deleted instead of pairing with the remaining A.txt.
    EXPECT_EQ(Detect("@*"), "D=" + Line("a.txt", 1) + "\r\n");
}

TEST_F(SnapdiffTest, SameFolderTwice) {
    WriteFile("a.txt", 1);
    WriteFile("other.log", 1);
    const std::string masks = "@*.txt;@*.txt";
    Snapshot(masks);
    EXPECT_EQ(Lines(ReadFile(snapshot_)), (std::vector<std::string>{Line("a.txt", 1), Line("a.txt", 1)}));

    // Each line finds the first occurrence of its name on the other side.
    WriteFile("a.txt", 2);
    WriteFile("c.txt", 3);
    const std::string changed = "C=" + Line("a.txt", 2) + "\r\n";
    const std::string added = "N=" + Line("c.txt", 3) + "\r\n";
    // The current side lists a.txt and c.txt twice. Each current c.txt line finds no old partner
    // (two N lines), and each old a.txt line pairs with the first current a.txt and differs (two C
    // lines).
    EXPECT_EQ(Detect(masks), added + added + changed + changed);

    Snapshot(masks);
    fs::remove(in_ + "a.txt");
    const std::string deleted = "D=" + Line("a.txt", 2) + "\r\n";
    EXPECT_EQ(Detect(masks), deleted + deleted);

    // Two old lines of one name both compare with the first current line of that name.
    WriteSnapshot({Line("c.txt", 3), Line("c.txt", 9)});
    // The first old line equals its partner; the second differs in size and yields one C line
    // showing the current values.
    EXPECT_EQ(Detect(masks), "C=" + Line("c.txt", 3) + "\r\n");
}

TEST_F(SnapdiffTest, NameThatStartsAnotherNameMatchesOnlyItself) {
    WriteFile("a.txt", 1);
    WriteFile("a.txt.bak", 2);
    const std::string masks = "@a.txt;@a.txt.bak";
    Snapshot(masks);
    fs::remove(in_ + "a.txt");
    // Names are compared whole, so the surviving a.txt.bak does not stand in for the deleted
    // a.txt.
    EXPECT_EQ(Detect(masks), "D=" + Line("a.txt", 1) + "\r\n");
    WriteFile("a.txt.bak", 5);
    EXPECT_EQ(Detect(masks), "D=" + Line("a.txt", 1) + "\r\nC=" + Line("a.txt.bak", 5) + "\r\n");

    WriteSnapshot({Line("a.txt", 1)});
    EXPECT_EQ(Detect(masks), "N=" + Line("a.txt.bak", 5) + "\r\nD=" + Line("a.txt", 1) + "\r\n");
}

TEST_F(SnapdiffTest, SnapshotLineEndsAndBlankLinesAreTolerated) {
    WriteFile("a", 1);
    WriteFile("b", 2);
    // One line ends in LF only, a blank line follows, and the last line has no end; the old side
    // is still read as the two lines.
    const std::string text = Line("a", 1) + "\n\r\n" + Line("b", 2);
    std::ofstream(snapshot_, std::ios::binary) << text;
    EXPECT_EQ(Detect("@a;@b"), "");
}

// The pairing rule written out as a scan of both lists, to check the indexed version against.
std::string Upper(std::string text) {
    for (std::size_t at; (at = text.find("é")) != std::string::npos;)
        text.replace(at, 2, "É");
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}
std::string NameOf(const std::string& line) {
    // Returns the text between the first quote and the next one, which is the full path.
    return line.substr(1, line.find('"', 1) - 1);
}
std::string ScanChangeList(const std::vector<std::string>& old, const std::vector<std::string>& current) {
    std::string out;
    // First pass: each current line whose name, ignoring case, is absent from the old side becomes
    // N, in current order.
    for (const auto& c : current) {
        const bool known = std::any_of(old.begin(), old.end(), [&](const std::string& o) {
            return Upper(NameOf(o)) == Upper(NameOf(c));
        });
        if (!known) out += "N=" + c + "\r\n";
    }
    // Second pass: each old line takes its first current partner by name. It yields D when there
    // is none, and C with the partner's text when the whole lines differ after upper-casing.
    for (const auto& o : old) {
        const auto partner = std::find_if(current.begin(), current.end(), [&](const std::string& c) {
            return Upper(NameOf(o)) == Upper(NameOf(c));
        });
        if (partner == current.end())
            out += "D=" + o + "\r\n";
        else if (Upper(o) != Upper(*partner))
            out += "C=" + *partner + "\r\n";
    }
    return out;
}

TEST_F(SnapdiffTest, PairingAgreesWithScanOfBothLists) {
    const std::vector<std::string> names = {"a.txt", "b.txt", "c", "a.txt.bak", "é.txt"};
    const std::string current = root_ + "/state/current.dat";
    // A fixed seed makes every round repeat the same way, so a failing round can be reproduced.
    std::mt19937 random(20240517);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(in_);
        fs::create_directory(in_);
        for (const auto& name : names)
            if (pick(3) != 0) WriteFile(name, pick(2), SampleTime + 2 * pick(2));
        std::string masks;
        // Up to six entries, each "@*" with chance 1/4 and otherwise one named file, so names
        // repeat and lines duplicate.
        for (int i = pick(7); i > 0; --i)
            masks += (pick(4) == 0 ? std::string("@*") : "@" + names[pick(5)]) + ";";
        // One spelling per name on each side, as one folder holds it; the old side may differ
        // in case and holds repeats.
        std::vector<std::string> old;
        // Upper-casing a whole old line also changes the folder part, which the name comparison
        // ignores through Upper.
        const bool upperOld = pick(2) == 0;
        for (int i = pick(7); i > 0; --i) {
            const std::string name = names[pick(5)];
            const std::string line = "\"" + in_ + name + "\",\"" + std::to_string(1454468527 + pick(2)) +
                                     "\",\"" + std::to_string(pick(2)) + "\"";
            old.push_back(upperOld ? Upper(line) : line);
        }
        WriteSnapshot(old);
        // The current lines come from a fresh snapshot of the same masks written to current.dat,
        // while snap.dat keeps the crafted old side.
        ASSERT_EQ(SD_CreateSnapShot(Masks(masks).c_str(), current.c_str()), SD_OK) << SD_LastError();
        EXPECT_EQ(Detect(masks), ScanChangeList(old, Lines(ReadFile(current))));
    }
}

TEST_F(SnapdiffTest, ConcurrentDetections) {
    for (int i = 0; i < 20; ++i)
        WriteFile("f" + std::to_string(i), i);
    Snapshot("@*");
    WriteFile("f3", 100);
    const std::string expected = "C=" + Line("f3", 100) + "\r\n";
    // Each thread owns one slot, so the threads write no shared string.
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                char* text = SD_DetectChanges(Masks("@*").c_str(), snapshot_.c_str());
                result = text != nullptr ? text : SD_LastError();
                SD_FreeText(text);
                // Stops at the first unexpected text, keeping it in the slot for the check after
                // join.
                if (result != expected) return;
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, expected);
}

// ---- Failures ------------------------------------------------------------------------------------

TEST_F(SnapdiffTest, HeaderCompilesAsC) {
    EXPECT_EQ(snapdiff_header_check(), SD_OK);
}

TEST_F(SnapdiffTest, MissingArguments) {
    struct Row {
        const char* name;
        const char* masks;
        const char* file;
        const char* message;
    };
    // A null mask list, a null file name and an empty file name each give the same message from
    // both calls. Creation returns SD_ERROR_ARGUMENT and detection returns null.
    const Row rows[] = {
        {"no mask list", nullptr, "x.dat", "No mask list given"},
        {"no snapshot file", "*", nullptr, "No snapshot file name given"},
        {"empty snapshot file name", "*", "", "No snapshot file name given"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SD_CreateSnapShot(row.masks, row.file), SD_ERROR_ARGUMENT);
        EXPECT_STREQ(SD_LastError(), row.message);
        EXPECT_EQ(SD_DetectChanges(row.masks, row.file), nullptr);
        EXPECT_STREQ(SD_LastError(), row.message);
    }
}

TEST_F(SnapdiffTest, UnreadableSnapshotIsAFailure) {
    EXPECT_EQ(SD_DetectChanges(Masks("@*").c_str(), snapshot_.c_str()), nullptr);
    EXPECT_EQ(std::string(SD_LastError()),
              "Cannot read the snapshot file " + snapshot_ + ": No such file or directory");
    // Handing a folder as the snapshot fails too, with the system's message appended.
    EXPECT_EQ(SD_DetectChanges(Masks("@*").c_str(), in_.c_str()), nullptr);
    EXPECT_EQ(std::string(SD_LastError()), "Cannot read the snapshot file " + in_ + ": Is a directory");

    Snapshot("@*");
    // A later successful call leaves SD_LastError empty rather than holding the earlier message.
    EXPECT_STREQ(SD_LastError(), "");
}

TEST_F(SnapdiffTest, UnwritableSnapshotIsAFailure) {
    const std::string nowhere = root_ + "/missing/snap.dat";
    // A missing parent folder gives SD_ERROR_WRITE and the system message for the path.
    EXPECT_EQ(SD_CreateSnapShot(Masks("@*").c_str(), nowhere.c_str()), SD_ERROR_WRITE);
    EXPECT_EQ(std::string(SD_LastError()),
              "Cannot write the snapshot file " + nowhere + ": No such file or directory");
}

TEST_F(SnapdiffTest, FailedWriteKeepsOldSnapshot) {
    WriteFile("first-file-with-a-long-name", 1);
    Snapshot("@*");
    const std::string before = ReadFile(snapshot_);
    WriteFile("second-file-with-a-long-name", 1);
    {
        // The new snapshot outgrows the file size limit halfway.
        const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        // The limit equals the old snapshot's size, so the longer new listing cannot be written in
        // full.
        ResourceLimit limit(RLIMIT_FSIZE, before.size());
        EXPECT_EQ(SD_CreateSnapShot(Masks("@*").c_str(), snapshot_.c_str()), SD_ERROR_WRITE);
        std::signal(SIGXFSZ, savedHandler);
    }
    EXPECT_EQ(std::string(SD_LastError()),
              "Cannot write the snapshot file " + snapshot_ + ": File too large");
    // The old snapshot survives byte for byte, and the state folder holds one entry, so no partial
    // or temporary file remains.
    EXPECT_EQ(ReadFile(snapshot_), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/state"), fs::directory_iterator()), 1);
}

TEST_F(SnapdiffTest, UnreadableFolderIsAFailureNotAnEmptyListing) {
    WriteFile("a", 1);
    Snapshot("@*");
    const std::string before = ReadFile(snapshot_);
    // The temporary snapshot takes the last free descriptor, so the folder cannot be opened.
    const int probe = open("/dev/null", O_RDONLY);
    ASSERT_GE(probe, 0);
    close(probe);
    int result = 0;
    {
        ResourceLimit limit(RLIMIT_NOFILE, static_cast<rlim_t>(probe) + 1);
        result = SD_CreateSnapShot(Masks("@*").c_str(), snapshot_.c_str());
    }
    // The listing failure gives SD_ERROR_LIST rather than an empty snapshot, and the old file
    // stays as it was.
    EXPECT_EQ(result, SD_ERROR_LIST);
    EXPECT_EQ(std::string(SD_LastError()), "Cannot read the folder " + in_ + ": Too many open files");
    EXPECT_EQ(ReadFile(snapshot_), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/state"), fs::directory_iterator()), 1);
}

} // namespace
