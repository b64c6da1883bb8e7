// Resource limits.  With at most 8 open descriptors install still creates
// a deep tree of leading directories (-D, -D -t, -d), and with fewer it
// fails with "Too many open files", never with a crash or a false success.
// With an address-space limit swept from 1 to 6 MiB, across the range where
// the program starts but its allocations (the copy buffer first of all) no
// longer fit,
// every run either installs the whole file or ends with "memory exhausted"
// and status 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "support/fs.hpp"
#include "support/run.hpp"

namespace {

// "d01/d02/.../dNN/"
std::string deep_path(int levels) {
  std::string p;
  char buf[16];
  for (int i = 1; i <= levels; i++) {
    snprintf(buf, sizeof buf, "d%02d/", i);
    p += buf;
  }
  return p;
}

harness::Result run_limited(const std::string &cwd, const std::vector<std::string> &args,
                            int resource, rlim_t value) {
  harness::Options o;
  o.argv0 = "install";
  o.args = args;
  o.cwd = cwd;
  o.before_exec = harness::limit(resource, value);
  o.timeout_seconds = 30;
  return harness::run(KELVARN_INSTALL_BIN, o);
}

bool ends_with_line(const std::string &err, const std::string &tail) {
  return err.ends_with(tail + "\n") && err.find('\n') == err.size() - 1;
}

class Limits : public harness::FsTest {};

TEST_F(Limits, FewDescriptorsDeepLeadingDirectories) {
  harness::write_file(path("src"), "data\n");
  const std::string deep = deep_path(60);
  struct Form {
    const char *name;
    std::vector<std::string> args; // "@" stands for the tree's top directory
    std::string made;              // what must exist afterwards, below the top
    bool is_dir;
  };
  const Form forms[] = {
      {"-D relative", {"-D", "src", "@/" + deep + "dst"}, deep + "dst", false},
      {"-D absolute", {"-D", path("src"), path("@/" + deep + "dst")}, deep + "dst", false},
      {"-D -t", {"-D", "-t", "@/" + deep, "src"}, deep + "src", false},
      {"-d", {"-d", "@/" + deep + "last"}, deep + "last", true},
  };
  int top = 0;
  for (const Form &form : forms) {
    for (rlim_t nofile = 8; nofile >= 4; nofile--) {
      std::string tree = "t" + std::to_string(top++);
      SCOPED_TRACE(std::string(form.name) + ", RLIMIT_NOFILE " + std::to_string(nofile));
      std::vector<std::string> args = form.args;
      for (std::string &a : args)
        if (size_t at = a.find('@'); at != std::string::npos)
          a.replace(at, 1, tree);
      harness::Result r = run_limited(tmp->path(), args, RLIMIT_NOFILE, nofile);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.out, "");
      harness::FileInfo made = harness::file_info(path(tree + "/" + form.made));
      if (nofile == 8 || r.status == 0) {
        // Eight descriptors are plenty; fewer may do.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ASSERT_TRUE(made.exists);
        EXPECT_EQ(made.mode, 0755u);
        if (!form.is_dir) {
          EXPECT_EQ(harness::read_file(path(tree + "/" + form.made)), "data\n");
        }
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(ends_with_line(r.err, ": Too many open files")) << r.err;
        EXPECT_TRUE(!made.exists || made.mode != 0755u || form.is_dir);
      }
    }
  }
}

TEST_F(Limits, AddressSpaceExhaustedInACopy) {
  // Larger than the copy buffer, so that the buffer is allocated whole.
  std::string data;
  for (int i = 0; data.size() < (1u << 20); i++)
    data += "line " + std::to_string(i) + "\n";
  harness::write_file(path("src"), data);
  int started = 0, exhausted = 0, installed = 0;
  for (bool with_d : {false, true}) {
    for (rlim_t kib = 1024; kib <= 6144; kib += 16) {
      SCOPED_TRACE((with_d ? "-D -v, RLIMIT_AS " : "RLIMIT_AS ") + std::to_string(kib) + " KiB");
      harness::remove_tree(path("dst"));
      harness::remove_tree(path("a"));
      std::vector<std::string> args = {"src", "dst"};
      std::string dst = path("dst");
      if (with_d) {
        args = {"-D", "-v", "src", "a/b/c/dst"};
        dst = path("a/b/c/dst");
      }
      harness::Result r = run_limited(tmp->path(), args, RLIMIT_AS, kib * 1024);
      ASSERT_EQ(r.signal, 0) << r.err;
      // Too little to start: the dynamic loader gives up before main, with
      // a message of its own (install itself never exits with 127).
      if (r.status == 127)
        continue;
      started++;
      harness::FileInfo info = harness::file_info(dst);
      if (r.status == 0) {
        installed++;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(info.mode, 0755u);
        EXPECT_TRUE(harness::read_file(dst) == data) << "not the whole file";
        continue;
      }
      ASSERT_EQ(r.status, 1) << r.err;
      exhausted++;
      EXPECT_EQ(r.err, "install: memory exhausted\n");
      // A copy cut short never gets the final mode.
      if (info.exists && info.mode == 0755u) {
        EXPECT_TRUE(harness::read_file(dst) == data);
      }
    }
  }
  // The sweep must have covered the interesting range.
  EXPECT_GT(exhausted, 0) << started << " runs started";
  EXPECT_GT(installed, 0);
}

} // namespace
