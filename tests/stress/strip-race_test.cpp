// Root installs a stripped set-user-ID program into a directory that an
// unprivileged user can write to, while that user attacks the name the
// strip program works on, reacting to each of its steps through inotify
// (tests/stress/watcher.c): a link to a file of root's put in its place;
// the user's own program, then such a link, swapped in while the strip
// program reads and writes; the user's own program, then the strip
// program's own temporary file renamed over the name.  Once more with the
// destination in a directory of root's below the shared one, which the
// user swaps for a directory of its own.  Whatever each run ends with, no
// file of root's changes, no copy of the user's program is ever made
// root's or set-user-ID, and a run either succeeds with the real stripped
// program at the destination or fails with a diagnostic.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "stress.hpp"
#include "support/fs.hpp"
#include "support/run.hpp"
#include "support/snapshot.hpp"

namespace {

constexpr int runs = 100;

struct Race {
  const char *mode; // the watcher's: link, swap, temp
  bool atomic;
  bool nested; // the destination in root's directory below the shared one
};

void PrintTo(const Race &race, std::ostream *os) {
  *os << race.mode << (race.atomic ? " --atomic" : "") << (race.nested ? " nested" : "");
}

std::string race_name(const testing::TestParamInfo<Race> &info) {
  return std::string(info.param.mode) + (info.param.atomic ? "_atomic" : "") +
         (info.param.nested ? "_nested" : "");
}

bool have(const char *tool) {
  return system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

class StripRace : public harness::FsTest, public testing::WithParamInterface<Race> {
protected:
  // Builds the programs: root's (with a symbol table, to be installed),
  // the attacker's, both stripped for reference, and root's victims.
  void build_programs() {
    harness::make_dir(path("src"));
    harness::write_file(path("src/prog.c"), "int helper_symbol(void) { return 42; }\n"
                                            "int main(void) { return helper_symbol() - 42; }\n");
    harness::write_file(path("src/evil.c"), "int evil_symbol(void) { return 7; }\n"
                                            "int main(void) { return evil_symbol(); }\n");
    harness::make_dir(path("refs"));
    harness::make_dir(path("victims"), 0700);
    std::string cc = "cc -g -O0 -o ";
    ASSERT_EQ(system((cc + path("prog") + " " + path("src/prog.c")).c_str()), 0);
    ASSERT_EQ(system((cc + path("refs/evil") + " " + path("src/evil.c")).c_str()), 0);
    ASSERT_EQ(system((cc + path("victims/elf") + " " + path("src/prog.c")).c_str()), 0);
    ASSERT_EQ(system(("strip -o " + path("refs/prog.stripped") + " " + path("prog")).c_str()), 0);
    ASSERT_EQ(system(("strip -o " + path("refs/evil.stripped") + " " + path("refs/evil")).c_str()),
              0);
    harness::write_file(path("victims/secret"), "root's own\n", 0600);
    harness::Snapshot refs = harness::snapshot(path("refs"));
    stripped_hash_ = refs["prog.stripped"].hash;
    evil_hashes_ = {refs["evil"].hash, refs["evil.stripped"].hash};
  }

  // A file of the attacker's at PATH: a copy of its program, or a link.
  void attackers_copy(const std::string &file) {
    harness::write_file(file, harness::read_file(path("refs/evil")), 0755);
    ASSERT_EQ(chown(file.c_str(), harness::nobody_uid, harness::nobody_gid), 0);
  }
  void attackers_link(const std::string &target, const std::string &file) {
    harness::make_symlink(target, file);
    ASSERT_EQ(lchown(file.c_str(), harness::nobody_uid, harness::nobody_gid), 0);
  }
  void attackers_dir(const std::string &dir) {
    harness::make_dir(dir);
    ASSERT_EQ(chown(dir.c_str(), harness::nobody_uid, harness::nobody_gid), 0);
  }

  // The shared directory w afresh, with what the watcher puts in place
  // prepared in WORK: w itself, or the attacker's directory beside w/x.
  void set_up_directories(bool nested) {
    harness::remove_tree(path("w"));
    harness::make_dir(path("w"), 0777);
    std::string work = path("w");
    if (nested) {
      harness::make_dir(path("w/x"), 0755);
      attackers_dir(path("w/.x-own"));
      work = path("w/.x-own");
    } else {
      attackers_dir(path("w/.w-dir"));
    }
    attackers_copy(work + "/.w-own");
    attackers_link(path("victims/elf"), work + "/.w-link");
    attackers_link(path("victims/secret"), work + "/.w-link2");
  }

  uint64_t stripped_hash_ = 0;
  std::vector<uint64_t> evil_hashes_;
};

TEST_P(StripRace, NoVictimAndNoPrivilegedCopyOfTheAttackersProgram) {
  SKIP_UNLESS_ROOT();
  if (!have("cc") || !have("strip"))
    GTEST_SKIP() << "needs cc and strip";
  const Race race = GetParam();
  build_programs();
  if (HasFatalFailure())
    return;
  harness::Snapshot victims = harness::snapshot(path("victims"));
  int succeeded = 0;
  for (int i = 0; i < runs; i++) {
    SCOPED_TRACE("run " + std::to_string(i));
    set_up_directories(race.nested);
    if (HasFatalFailure())
      return;
    std::string dest_dir = race.nested ? path("w/x") : path("w");
    ino_t dest_dir_ino = harness::file_info(dest_dir).ino;
    // Every other run the watcher also steals the private directory.
    std::string mode = std::string(race.mode) + (i % 2 ? "+steal" : "");
    std::vector<std::string> watcher_args = {std::to_string(harness::nobody_uid),
                                             std::to_string(harness::nobody_gid), mode, dest_dir,
                                             "prog"};
    if (race.nested)
      watcher_args.push_back(path("w/.x-own"));
    std::vector<stress::Spawned> watcher = {
        stress::spawn(KELVARN_WATCHER, "watcher", watcher_args, harness::default_env(), tmp->path(),
                      path("watcher.out"), path("watcher.err"))};
    ASSERT_GT(watcher[0].pid, 0);
    // The watches are in place once it says so.
    for (int wait = 0; harness::file_info(path("watcher.out")).size == 0; wait++) {
      ASSERT_LT(wait, 5000) << "the watcher never got ready: "
                            << harness::read_file(path("watcher.err"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    harness::Options o;
    o.argv0 = "install";
    o.args = {"-s",   "-m",   "4755",
              "-o",   "root", "-g",
              "root", "prog", race.nested ? "w/x/prog" : "w/prog"};
    if (race.atomic)
      o.args.insert(o.args.begin(), "--atomic");
    o.cwd = tmp->path();
    harness::Result r = harness::run(KELVARN_INSTALL_BIN, o);
    kill(watcher[0].pid, SIGKILL);
    stress::wait_all(watcher, 10);

    ASSERT_EQ(harness::diff(victims, harness::snapshot(path("victims")), {.ctime = true}), "");
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
    if (r.status == 1) {
      ASSERT_NE(r.err, "");
    }
    // Wherever the watcher moved it, the destination's own directory
    // holds root's stripped program, or after a failure nothing of the
    // attacker's.
    std::string real_dir = dest_dir;
    if (race.nested && harness::file_info(real_dir).ino != dest_dir_ino)
      real_dir = dest_dir + ".stolen";
    ASSERT_EQ(harness::file_info(real_dir).ino, dest_dir_ino);
    harness::Snapshot tree = harness::snapshot(path("w"));
    std::string installed = !race.nested           ? "prog"
                            : real_dir == dest_dir ? "x/prog"
                                                   : "x.stolen/prog";
    if (r.status == 0) {
      ASSERT_EQ(r.err, "");
      const harness::Node &prog = tree[installed];
      ASSERT_EQ(prog.type, mode_t(S_IFREG));
      ASSERT_EQ(prog.mode, 04755u);
      ASSERT_EQ(prog.uid, 0u);
      ASSERT_EQ(prog.gid, 0u);
      ASSERT_EQ(prog.hash, stripped_hash_) << "not root's stripped program";
      succeeded++;
    }
    for (const auto &[name, node] : tree) {
      if (node.type != S_IFREG)
        continue;
      bool evil = node.hash == evil_hashes_[0] || node.hash == evil_hashes_[1];
      if (name == installed) {
        ASSERT_FALSE(evil) << "the destination holds the attacker's program: " << r.status << " "
                           << r.err;
      }
      if (evil) {
        ASSERT_EQ(node.uid, harness::nobody_uid) << name;
        ASSERT_EQ(node.mode & 06000, 0u) << name;
      }
    }
  }
  // For the record: how many runs the attacks let succeed.
  RecordProperty("succeeded", succeeded);
}

INSTANTIATE_TEST_SUITE_P(Attacks, StripRace,
                         testing::Values(Race{"link", false, false}, Race{"link", true, false},
                                         Race{"swap", false, false}, Race{"swap", true, false},
                                         Race{"temp", false, false}, Race{"temp", true, false},
                                         Race{"link", false, true}, Race{"link", true, true},
                                         Race{"swap", false, true}, Race{"swap", true, true},
                                         Race{"temp", false, true}, Race{"temp", true, true}),
                         race_name);

} // namespace
