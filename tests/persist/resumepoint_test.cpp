/*
 * Checks how a resume point is named, stored, read back and cleared. The file name is derived from
 * the records path by swapping the extension, and the point itself is a small text file of index,
 * milliseconds and song path, one to a line. The file tests run in a temporary folder that is
 * removed after each test.
 */
#include "persist/resumepoint.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class ResumePoints : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvane-resume-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ResumePoints, NamedBesideTheRecords) {
  EXPECT_EQ(ResumeFileFor("/h/Orvane/ovrecords/rock.ovr"), "/h/Orvane/ovrecords/rock.ovp");
  EXPECT_EQ(ResumeFileFor("/h/Orvane/ovrecords/my.list.ovr"), "/h/Orvane/ovrecords/my.list.ovp");
  // The dot in a folder name is not taken for an extension, so the new one is appended.
  EXPECT_EQ(ResumeFileFor("/h/a.b/records"), "/h/a.b/records.ovp");
  EXPECT_EQ(ResumeFileFor(""), "");
  EXPECT_EQ(ResumeFileFor(nullptr), "");
}

TEST_F(ResumePoints, SavedPointsLoadBackAndBadFilesHoldNone) {
  const std::string file = (dir_ / "list.ovp").string();
  const ResumePoint p{"/music/a song \xC3\xA9.flac", 12, 83456};
  ASSERT_EQ(SaveResumePoint(file, p), 0);
  ResumePoint got;
  ASSERT_TRUE(LoadResumePoint(file, &got));
  EXPECT_EQ(got.path, p.path);
  EXPECT_EQ(got.index, 12);
  EXPECT_EQ(got.ms, 83456u);
  for (const auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path().filename(), "list.ovp") << "no temporary left";

  // Each text breaks one rule: a line missing or empty, an index that is not purely digits, or a
  // negative time.
  const char* bad[] = {"", "12\n", "12\n3\n", "x\n3\n/a.mp3\n", "12\n-1\n/a.mp3\n", "12\n3\n\n", "12 \n3\n/a.mp3\n"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    std::ofstream(file, std::ios::binary) << text;
    EXPECT_FALSE(LoadResumePoint(file, &got));
    EXPECT_TRUE(got.path.empty());
  }
  ClearResumePoint(file);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(LoadResumePoint(file, &got));
}

}  // namespace
