// install --atomic under load and killed: sixteen runs at once that share
// their destinations all succeed and leave every destination whole;
// sixteen runs with numbered backups over one destination keep every file
// they replaced exactly once; and a run killed at any moment leaves the
// destination old or new, whole, and at most a temporary file of the
// documented pattern (.NAME.install-XXXXXX).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "stress.hpp"
#include "support/fs.hpp"
#include "support/run.hpp"

namespace {

constexpr int runs = 16;

bool is_temporary(const std::string &name) {
  const std::string tail = ".install-";
  return name.size() > 1 + tail.size() + 6 && name[0] == '.' &&
         name.compare(name.size() - 6 - tail.size(), tail.size(), tail) == 0;
}

class AtomicStress : public harness::FsTest {
protected:
  // Starts one install per argument list and waits for them all.
  std::vector<stress::Spawned> run_all(const std::vector<std::vector<std::string>> &each) {
    std::vector<stress::Spawned> all;
    for (size_t r = 0; r < each.size(); r++)
      all.push_back(stress::spawn(KELVARN_INSTALL_BIN, "install", each[r], harness::default_env(),
                                  tmp->path(), path("out" + std::to_string(r)),
                                  path("err" + std::to_string(r))));
    stress::wait_all(all, 120);
    return all;
  }
  void expect_clean_success(const std::vector<stress::Spawned> &all) {
    for (size_t r = 0; r < all.size(); r++) {
      SCOPED_TRACE("run " + std::to_string(r));
      EXPECT_EQ(all[r].signal, 0);
      EXPECT_EQ(all[r].status, 0);
      EXPECT_EQ(harness::read_file(all[r].err_path), "");
    }
  }
};

// What run R installs as file J: sizes differ between runs, so that a mix
// of two sources shows.
std::string content(int r, int j) {
  std::string line = "atomic run " + std::to_string(r) + " file " + std::to_string(j) + "\n";
  std::string data;
  while (data.size() < 500u + 900u * r)
    data += line;
  return data;
}

TEST_F(AtomicStress, ParallelRunsSharingNamesAllSucceed) {
  constexpr int files = 200;
  const std::string target = "tree/x/y/z";
  std::vector<std::vector<std::string>> each;
  for (int r = 0; r < runs; r++) {
    std::string dir = "src" + std::to_string(r);
    harness::make_dir(path(dir));
    std::vector<std::string> args = {"--atomic", "-D", "-t", target};
    for (int j = 0; j < files; j++) {
      std::string name = dir + "/f" + std::to_string(j);
      harness::write_file(path(name), content(r, j));
      args.push_back(name);
    }
    each.push_back(args);
  }
  expect_clean_success(run_all(each));
  for (int j = 0; j < files; j++) {
    std::string dst = path(target + "/f" + std::to_string(j));
    std::string data = harness::read_file(dst);
    bool whole = false;
    for (int r = 0; r < runs && !whole; r++)
      whole = data == content(r, j);
    EXPECT_TRUE(whole) << dst << " is not one of its sources (" << data.size() << " bytes)";
    EXPECT_EQ(harness::file_info(dst).mode, 0755u) << dst;
  }
  EXPECT_EQ(harness::list_dir(path(target)).size(), static_cast<size_t>(files));
}

TEST_F(AtomicStress, ParallelNumberedBackupsKeepEveryReplacedFile) {
  harness::write_file(path("dst"), "original\n");
  std::vector<std::vector<std::string>> each;
  for (int r = 0; r < runs; r++) {
    // Big enough that the runs' copies overlap.
    std::string src = "src" + std::to_string(r);
    harness::write_file(path(src), content(r, 0) + std::string(1 << 20, 'x'));
    each.push_back({"--atomic", "--backup=numbered", src, "dst"});
  }
  expect_clean_success(run_all(each));

  // Every file that was ever the destination: the original and each run's
  // copy, counted where it ended up.
  std::map<std::string, int> seen;
  int backups = 0;
  for (const std::string &name : harness::list_dir(tmp->path())) {
    if (name.starts_with("dst.~")) {
      seen[harness::read_file(path(name))]++;
      backups++;
    }
    EXPECT_FALSE(is_temporary(name)) << name;
  }
  EXPECT_EQ(backups, runs);
  std::string last = harness::read_file(path("dst"));
  seen[last]++;
  EXPECT_EQ(seen["original\n"], 1);
  for (int r = 0; r < runs; r++)
    EXPECT_EQ(seen[content(r, 0) + std::string(1 << 20, 'x')], 1) << "run " << r;
  EXPECT_EQ(seen.size(), static_cast<size_t>(runs + 1));
}

// A 64 MiB install killed at 20 moments spread over its run time.
TEST_F(AtomicStress, KilledRunLeavesOldOrNewWhole) {
  const std::string old_data = "old\n";
  std::string new_data(64 << 20, '\0');
  for (size_t i = 0; i < new_data.size(); i += 4096)
    new_data[i] = static_cast<char>('a' + (i >> 12) % 26);
  harness::write_file(path("src"), new_data);

  // How long a whole run takes here, to spread the kills over it.
  harness::write_file(path("dst"), old_data, 0755);
  auto start = std::chrono::steady_clock::now();
  harness::Result r = harness::run(KELVARN_INSTALL_BIN, {"--atomic", path("src"), path("dst")});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.status, 0) << r.err;
  long max_us = std::chrono::duration_cast<std::chrono::microseconds>(took).count() * 5 / 4;

  std::random_device seed_source;
  unsigned seed = seed_source();
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);
  int old_seen = 0, new_seen = 0;
  for (int k = 0; k < 20; k++) {
    SCOPED_TRACE("kill " + std::to_string(k) + ", seed " + std::to_string(seed));
    harness::write_file(path("dst"), old_data, 0755);
    std::vector<stress::Spawned> one = {
        stress::spawn(KELVARN_INSTALL_BIN, "install", {"--atomic", "src", "dst"},
                      harness::default_env(), tmp->path(), path("out"), path("err"))};
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<long>(0, max_us)(random)));
    kill(one[0].pid, SIGKILL);
    stress::wait_all(one, 30);

    std::string data = harness::read_file(path("dst"));
    harness::FileInfo dst = harness::file_info(path("dst"));
    if (data == old_data) {
      old_seen++;
      EXPECT_EQ(dst.mode, 0755u);
    } else {
      ASSERT_TRUE(data == new_data) << "neither old nor new: " << data.size() << " bytes";
      new_seen++;
    }
    for (const std::string &name : harness::list_dir(tmp->path()))
      EXPECT_TRUE(name == "src" || name == "dst" || name == "out" || name == "err" ||
                  is_temporary(name))
          << name;
  }
  RecordProperty("old", old_seen);
  RecordProperty("new", new_seen);
}

} // namespace
