// The extent scanner and the extent-map copy on the temporary directory's
// file system (ext4 on the build machines), and the fallback where the
// kernel keeps no extent map.
#include "copy-data.hpp"
#include "copy.hpp"
#include "extent-scan.hpp"

#include "support/fs.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

using harness::read_file;

class ExtentScan : public harness::FsTest {
protected:
  // A file of N data blocks of 4 KiB, each followed by a 4 KiB hole.
  int make_striped(const std::string &name, int n) {
    int fd = open(path(name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    std::string block(4096, 'e');
    for (int i = 0; i < n; i++)
      EXPECT_EQ(pwrite(fd, block.data(), block.size(), off_t(i) * 8192), 4096);
    EXPECT_EQ(ftruncate(fd, off_t(n) * 8192), 0);
    return fd;
  }
};

bool has_extent_map(int fd) {
  extent_scan scan;
  extent_scan_init(fd, &scan);
  bool ok = extent_scan_read(&scan) || scan.hit_final_extent;
  bool refused = scan.initial_scan_failed;
  extent_scan_free(&scan);
  return ok && !refused;
}

// 100 separate extents need two requests of 72; every extent arrives once,
// in order, and the last one carries the final flag.
TEST_F(ExtentScan, BatchesOfSeventyTwo) {
  int fd = make_striped("f", 100);
  if (!has_extent_map(fd))
    GTEST_SKIP() << "no extent map here";
  extent_scan scan;
  extent_scan_init(fd, &scan);
  EXPECT_EQ(scan.fm_flags, 1u); // FIEMAP_FLAG_SYNC
  std::vector<off_t> starts;
  int batches = 0;
  while (!scan.hit_final_extent) {
    ASSERT_TRUE(extent_scan_read(&scan));
    batches++;
    EXPECT_LE(scan.ei_count, 72u);
    for (size_t i = 0; i < scan.ei_count; i++) {
      starts.push_back(scan.ext_info[i].ext_logical);
      EXPECT_EQ(scan.ext_info[i].ext_length, 4096);
    }
    extent_scan_free(&scan);
  }
  EXPECT_EQ(batches, 2);
  ASSERT_EQ(starts.size(), 100u);
  for (int i = 0; i < 100; i++)
    EXPECT_EQ(starts[i], off_t(i) * 8192);
  close(fd);
}

// Blocks written side by side are one extent to the scanner.
TEST_F(ExtentScan, AdjacentExtentsAreMerged) {
  int fd = open(path("f").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  std::string block(4096, 'm');
  for (int i = 0; i < 8; i++) {
    ASSERT_EQ(pwrite(fd, block.data(), block.size(), off_t(i) * 4096), 4096);
    fsync(fd); // separate allocations
  }
  if (!has_extent_map(fd))
    GTEST_SKIP() << "no extent map here";
  extent_scan scan;
  extent_scan_init(fd, &scan);
  ASSERT_TRUE(extent_scan_read(&scan));
  ASSERT_EQ(scan.ei_count, 1u);
  EXPECT_EQ(scan.ext_info[0].ext_logical, 0);
  EXPECT_EQ(scan.ext_info[0].ext_length, 8 * 4096);
  EXPECT_TRUE(scan.hit_final_extent);
  extent_scan_free(&scan);
  close(fd);
}

TEST_F(ExtentScan, FileWithoutExtents) {
  int fd = open(path("f").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
  extent_scan scan;
  extent_scan_init(fd, &scan);
  EXPECT_FALSE(extent_scan_read(&scan));
  if (scan.initial_scan_failed)
    GTEST_SKIP() << "no extent map here";
  EXPECT_TRUE(scan.hit_final_extent);
  EXPECT_EQ(scan.ei_count, 0u);
  extent_scan_free(&scan);

  // extent_copy gives the copy its size by ftruncate alone.
  int out = open(path("copy").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  char buf[4096];
  bool normal = true;
  EXPECT_TRUE(
      extent_copy(fd, out, buf, sizeof buf, 4096, 1 << 20, SPARSE_AUTO, "f", "copy", &normal));
  EXPECT_FALSE(normal);
  struct stat st;
  fstat(out, &st);
  EXPECT_EQ(st.st_size, 1 << 20);
  EXPECT_EQ(st.st_blocks, 0);
  close(out);
  close(fd);
}

// The size recorded at open bounds the copy: extents beyond it are cut.
TEST_F(ExtentScan, CopyStopsAtTheRecordedSize) {
  int fd = make_striped("f", 10);
  if (!has_extent_map(fd))
    GTEST_SKIP() << "no extent map here";
  int out = open(path("copy").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  char buf[8192];
  bool normal = true;
  off_t cut = 3 * 8192 + 100;
  ASSERT_TRUE(lseek(fd, 0, SEEK_SET) == 0);
  EXPECT_TRUE(extent_copy(fd, out, buf, sizeof buf, 4096, cut, SPARSE_AUTO, "f", "copy", &normal));
  close(out);
  close(fd);
  std::string whole = read_file(path("f"));
  EXPECT_EQ(read_file(path("copy")), whole.substr(0, cut));
}

// tmpfs keeps no extent map: extent_copy asks for the ordinary loop and
// writes nothing.
TEST_F(ExtentScan, NoExtentMapAsksForTheOrdinaryCopy) {
  struct statfs fs;
  if (statfs("/dev/shm", &fs) != 0 || fs.f_type != 0x01021994)
    GTEST_SKIP() << "no tmpfs at /dev/shm";
  std::string dir = "/dev/shm/kelvarn-extent-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  int fd = open((dir + "/f").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_EQ(pwrite(fd, "data", 4, 65536), 4);
  int out = open((dir + "/copy").c_str(), O_RDWR | O_CREAT, 0644);
  char buf[4096];
  bool normal = false;
  EXPECT_FALSE(
      extent_copy(fd, out, buf, sizeof buf, 4096, 65540, SPARSE_AUTO, "f", "copy", &normal));
  EXPECT_TRUE(normal);
  struct stat st;
  fstat(out, &st);
  EXPECT_EQ(st.st_size, 0);
  close(out);
  close(fd);
  harness::remove_tree(dir);
}

} // namespace
