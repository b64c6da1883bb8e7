// Sixteen install -D runs at once into one tree that does not exist yet,
// 500 files each.  With distinct names every run succeeds.  With the same
// names no run crashes or hangs, a run fails only because a competitor
// created a destination between this run's removal and its creation, and
// every destination is whole: exactly one of its sources, never a mix.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "stress.hpp"
#include "support/fs.hpp"
#include "support/run.hpp"

namespace {

constexpr int runs = 16;
constexpr int files = 500;

std::string file_name(int j) {
  char buf[16];
  snprintf(buf, sizeof buf, "f%03d", j);
  return buf;
}

// What run R installs under name J: a line naming both, repeated to a size
// that differs between runs, so that a mix of two sources shows.
std::string content(int r, int j) {
  std::string line = "run " + std::to_string(r) + " file " + std::to_string(j) + "\n";
  std::string data;
  while (data.size() < 1000u + 700u * r)
    data += line;
  return data;
}

class Parallel : public harness::FsTest {
protected:
  // Writes the sources of every run: src/rR/NAME, where NAME is
  // rR-fJJJ (distinct) or fJJJ (shared by all runs).
  void make_sources(bool distinct) {
    harness::make_dir(path("src"));
    for (int r = 0; r < runs; r++) {
      std::string dir = path("src/r" + std::to_string(r));
      harness::make_dir(dir);
      for (int j = 0; j < files; j++)
        harness::write_file(dir + "/" + name(r, j, distinct), content(r, j));
    }
  }
  static std::string name(int r, int j, bool distinct) {
    if (!distinct)
      return file_name(j);
    char buf[32];
    snprintf(buf, sizeof buf, "r%d-f%03d", r, j);
    return buf;
  }

  // Starts every run, each installing its 500 sources into TARGET with -D,
  // and waits for all of them.
  std::vector<stress::Spawned> run_all(bool distinct, const std::string &target) {
    std::vector<stress::Spawned> all;
    for (int r = 0; r < runs; r++) {
      std::vector<std::string> args = {"-D", "-t", target};
      for (int j = 0; j < files; j++)
        args.push_back("src/r" + std::to_string(r) + "/" + name(r, j, distinct));
      all.push_back(stress::spawn(KELVARN_INSTALL_BIN, "install", args, harness::default_env(),
                                  tmp->path(), path("out" + std::to_string(r)),
                                  path("err" + std::to_string(r))));
    }
    stress::wait_all(all, 120);
    return all;
  }
};

TEST_F(Parallel, DistinctNamesAllSucceed) {
  make_sources(true);
  const std::string target = "tree/a/b/c/d";
  std::vector<stress::Spawned> all = run_all(true, target);
  for (int r = 0; r < runs; r++) {
    SCOPED_TRACE("run " + std::to_string(r));
    EXPECT_EQ(all[r].signal, 0);
    EXPECT_EQ(all[r].status, 0);
    EXPECT_EQ(harness::read_file(all[r].err_path), "");
    EXPECT_EQ(harness::read_file(all[r].out_path), "");
    for (int j = 0; j < files; j++) {
      std::string dst = path(target + "/" + name(r, j, true));
      harness::FileInfo info = harness::file_info(dst);
      ASSERT_TRUE(info.exists) << dst;
      EXPECT_EQ(info.mode, 0755u) << dst;
      ASSERT_EQ(harness::read_file(dst), content(r, j)) << dst;
    }
  }
  EXPECT_EQ(harness::file_info(path("tree/a/b/c")).mode, 0755u);
}

TEST_F(Parallel, OverlappingNamesStayWhole) {
  make_sources(false);
  const std::string target = "tree/x/y";
  std::vector<stress::Spawned> all = run_all(false, target);
  int failures = 0;
  for (int r = 0; r < runs; r++) {
    SCOPED_TRACE("run " + std::to_string(r));
    EXPECT_EQ(all[r].signal, 0);
    EXPECT_TRUE(all[r].status == 0 || all[r].status == 1) << all[r].status;
    EXPECT_EQ(harness::read_file(all[r].out_path), "");
    // Every diagnostic names a destination that a competitor created
    // between this run's removal of it and its own creation.  A competitor
    // that removes this run's finished copy takes nothing from it: the
    // owner and mode are given through the copy's descriptor.
    std::string err = harness::read_file(all[r].err_path);
    size_t pos = 0;
    int lines = 0;
    while (pos < err.size()) {
      size_t end = err.find('\n', pos);
      ASSERT_NE(end, std::string::npos) << err;
      std::string line = err.substr(pos, end - pos);
      pos = end + 1;
      lines++;
      const std::string start = "install: cannot create regular file '" + target + "/f";
      const std::string tail = "': File exists";
      EXPECT_TRUE(line.starts_with(start) && line.ends_with(tail) &&
                  line.size() == start.size() + 3 + tail.size())
          << line;
    }
    EXPECT_EQ(all[r].status == 0, lines == 0) << err;
    failures += lines;
  }
  for (int j = 0; j < files; j++) {
    std::string dst = path(target + "/" + file_name(j));
    std::string data = harness::read_file(dst);
    bool whole = false;
    for (int r = 0; r < runs && !whole; r++)
      whole = data == content(r, j);
    ASSERT_TRUE(whole) << dst << " is not one of its sources (" << data.size() << " bytes)";
    EXPECT_EQ(harness::file_info(dst).mode, 0755u) << dst;
  }
  // For the record: how often the race was lost.
  RecordProperty("lost_races", failures);
}

} // namespace
