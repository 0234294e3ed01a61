// Reading input files (regular files only, to a cap) and outputs that appear
// whole: what is read, what is refused, and what is left at the output's
// path after a commit, a discard, and for an output that is no regular file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "files/files.h"

namespace {

namespace fs = std::filesystem;
using Kind = base::Fault::Kind;

// Runs the files functions against real files, FIFOs, links and, where the right to make one
// exists, a device node, all in a folder made for the running test. SetUp empties that folder and
// TearDown removes it, so each test starts from nothing and may count what is left there. The
// tests look at three things: the value returned, the fault filled in, and what the folder holds
// afterwards.
class Files : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test programs running at the same time out of each
    // other's folders.
    dir_ = fs::temp_directory_path() /
           ("voz-files-" + std::to_string(getpid()) + testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a folder of this name, since process ids come round
    // again.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& text) const {
    // The stream is a temporary, closed at the end of this statement, so the text is on file
    // before the next call looks.
    std::ofstream(path(name), std::ios::binary) << text;
  }
  // A file that cannot be opened reads as an empty string, just like an empty file.
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A device node of /dev/zero's numbers in the test's folder; false without
  // the right to make one.
  bool make_zero_device(const std::string& name) const {
    return mknod(path(name).c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
  }
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  fs::path dir_;
};

TEST_F(Files, ReadsARegularFileUpToItsCapAndRefusesTheRest) {
  write("ten", "0123456789");
  // Nothing ever writes to this FIFO, so an open that waited for a writer would hang the test.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_symlink(path("fifo"), path("link-to-fifo"));
  const bool device = make_zero_device("zero");
  // The cap itself is still allowed: ten bytes pass at 10 and fail at 9. The empty name gives the
  // test's folder itself.
  const struct {
    std::string name;
    size_t cap;
    Kind kind;
    std::string what;  // empty: read
  } cases[] = {
      {"ten", 10, Kind::other, ""},
      {"ten", 9, Kind::too_large, "is 10 bytes long, more than 9"},
      {"fifo", 100, Kind::not_regular, "is a FIFO, not a file"},
      {"link-to-fifo", 100, Kind::not_regular, "is a FIFO, not a file"},
      {"zero", 100, Kind::not_regular, "is a device, not a file"},
      {"", 100, Kind::folder, "is a folder, not a file"},
      {"missing", 100, Kind::cannot_open, "cannot be opened: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "zero" && !device) continue;
    std::vector<uint8_t> bytes;
    const bool readable = c.what.empty();
    base::Fault fault;
    EXPECT_EQ(files::read_file(path(c.name), c.cap, &bytes, &fault), readable);
    EXPECT_EQ(fault.kind, c.kind);
    EXPECT_EQ(fault.what, c.what);
    // After a success the fault must name no file; after a refusal it carries the path as it was
    // passed in.
    EXPECT_EQ(fault.file, readable ? "" : path(c.name));
    EXPECT_EQ(bytes.size(), readable ? 10u : 0u);
    base::Fault checked;
    EXPECT_EQ(files::check_file(path(c.name), c.cap, &checked), readable);
    EXPECT_EQ(checked.kind, c.kind);
  }
  std::vector<uint8_t> head;
  // Here the number limits what is read and refuses nothing: four of the ten bytes come back.
  EXPECT_TRUE(files::read_head(path("ten"), 4, &head, nullptr));
  EXPECT_EQ(std::string(head.begin(), head.end()), "0123");
  EXPECT_FALSE(files::read_head(path("fifo"), 4, &head, nullptr));
}

TEST_F(Files, AnOutputReplacesTheOldFileOnlyWhenCommitted) {
  write("out.wav", "old");
  {
    files::ReplacingFile out;
    ASSERT_TRUE(out.open(path("out.wav"), nullptr));
    EXPECT_FALSE(out.in_place());
    EXPECT_NE(out.write_path(), path("out.wav"));
    // A rename can replace a file in one step only within one file system, and a neighbour in the
    // same folder is on it.
    EXPECT_EQ(fs::path(out.write_path()).parent_path(), dir_);
    EXPECT_EQ(fs::path(out.write_path()).extension(), ".wav");
    std::ofstream(out.write_path()) << "half";
    EXPECT_EQ(read(path("out.wav")), "old");
  }  // not committed: only the temporary file goes
  EXPECT_EQ(read(path("out.wav")), "old");
  EXPECT_EQ(entries(), 1u);

  files::ReplacingFile out;
  ASSERT_TRUE(out.open(path("out.wav"), nullptr));
  std::ofstream(out.write_path()) << "new";
  ASSERT_TRUE(out.commit(nullptr));
  EXPECT_EQ(read(path("out.wav")), "new");
  EXPECT_EQ(entries(), 1u);
  // The mode of a new file, not the temporary file's own 0600.
  const mode_t mask = umask(0);
  // The mask can only be read by setting it, so it is put back at once.
  umask(mask);
  // With a mask of 022, for example, this is 0644.
  EXPECT_EQ(fs::status(path("out.wav")).permissions(), static_cast<fs::perms>(0666 & ~mask));
}

TEST_F(Files, AnOutputThatIsNoRegularFileIsWrittenInPlaceAndNeverRemoved) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  std::vector<std::string> outputs = {"fifo"};
  if (make_zero_device("device")) outputs.push_back("device");
  for (const std::string& name : outputs) {
    SCOPED_TRACE(name);
    {
      files::ReplacingFile out;
      ASSERT_TRUE(out.open(path(name), nullptr));
      EXPECT_TRUE(out.in_place());
      EXPECT_EQ(out.write_path(), path(name));
    }  // discarded
    // The status is asked for without opening the node, which for a FIFO could block.
    EXPECT_TRUE(fs::exists(fs::symlink_status(path(name))));
    files::ReplacingFile out;
    ASSERT_TRUE(out.open(path(name), nullptr));
    EXPECT_TRUE(out.commit(nullptr));
    EXPECT_TRUE(fs::exists(fs::symlink_status(path(name))));
  }
}

TEST_F(Files, SameFileSeesThroughLinks) {
  write("a", "x");
  // The same content as "a", so a comparison by content would wrongly call the two one file.
  write("b", "x");
  fs::create_symlink(path("a"), path("link"));
  fs::create_hard_link(path("a"), path("hard"));
  EXPECT_TRUE(files::same_file(path("a"), path("link")));
  EXPECT_TRUE(files::same_file(path("hard"), path("link")));
  EXPECT_FALSE(files::same_file(path("a"), path("b")));
  EXPECT_FALSE(files::same_file(path("a"), path("missing")));
}

}  // namespace
