// Reading data files within a limit, and only regular files: the edges of
// the limit, empty files, and every kind of path that is no regular file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/data_file.h"

namespace {

namespace fs = std::filesystem;
using kvr::DataFileStatus;

class DataFile : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kvr-data-file-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(dir / "locked", fs::perms::owner_all, ignored);
        fs::remove_all(dir, ignored);
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    // readDataFile with the result's bytes; the allocation is freed here.
    DataFileStatus read(const std::string& path, size_t limit, std::vector<uint8_t>* bytes = nullptr) const {
        uint8_t* data = reinterpret_cast<uint8_t*>(1);
        size_t size = 99;
        const DataFileStatus status = kvr::readDataFile(path.c_str(), limit, &data, &size);
        if (status == DataFileStatus::ok) {
            EXPECT_NE(data, nullptr);
            if (bytes) bytes->assign(data, data + size);
        } else {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 0u);
        }
        std::free(data);
        return status;
    }
    fs::path dir;
};

TEST_F(DataFile, ReadsUpToTheLimitAndRefusesOneByteMore) {
    std::vector<uint8_t> content(1000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 31);
    const std::string path = write("data", content);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(read(path, 1000, &bytes), DataFileStatus::ok);
    EXPECT_EQ(bytes, content);
    EXPECT_EQ(read(path, 999), DataFileStatus::tooLarge);
    EXPECT_EQ(read(path, 100000, &bytes), DataFileStatus::ok);
    EXPECT_EQ(bytes, content);

    // An empty file is read as no bytes, with a real allocation.
    const std::string empty = write("empty", {});
    bytes.assign(3, 1);
    EXPECT_EQ(read(empty, 0, &bytes), DataFileStatus::ok);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(read(write("one", {7}), 0), DataFileStatus::tooLarge);
}

// A file whose reported size is not its content (as in /proc) is read by
// what it holds, still within the limit.
TEST_F(DataFile, FilesThatReportNoSizeAreReadWithinTheLimit) {
    std::vector<uint8_t> bytes;
    ASSERT_EQ(fs::file_size("/proc/self/status"), 0u);
    EXPECT_EQ(read("/proc/self/status", kvr::kMaxDataFileBytes, &bytes), DataFileStatus::ok);
    EXPECT_GT(bytes.size(), 0u);
    EXPECT_EQ(read("/proc/self/status", 10), DataFileStatus::tooLarge);
}

TEST_F(DataFile, OnlyRegularFilesAreOpened) {
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = (dir / "zero").string();
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    const std::string loop = (dir / "loop").string();
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
    const std::string sparse = (dir / "sparse").string();
    write("sparse", {});
    ASSERT_EQ(::truncate(sparse.c_str(), off_t{10} << 30), 0);
    struct Case {
        std::string path;
        DataFileStatus status;
    };
    std::vector<Case> cases = {
        {fifo, DataFileStatus::notRegular},          // would block without a writer
        {zero, DataFileStatus::notRegular},          // would never end
        {"/dev/null", DataFileStatus::notRegular},
        {dir.string(), DataFileStatus::notRegular},
        {dir.string() + "/", DataFileStatus::notRegular},
        {(dir / "missing").string(), DataFileStatus::missing},
        {(dir / "missing/below").string(), DataFileStatus::missing},
        {write("file", {1}) + "/below", DataFileStatus::missing},  // a file on the way
        {"", DataFileStatus::missing},
        {loop, DataFileStatus::unreadable},
        {sparse, DataFileStatus::tooLarge},  // refused by its size, before any read
    };
    if (::geteuid() != 0) {
        const std::string locked = write("locked", {1, 2, 3});
        ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
        cases.push_back({locked, DataFileStatus::unreadable});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(read(c.path, kvr::kMaxDataFileBytes), c.status);
        DataFileStatus status = DataFileStatus::ok;
        // Opening alone knows no limit: the sparse file opens.
        const int fd = kvr::openDataFile(c.path.c_str(), &status);
        const bool opens = c.status == DataFileStatus::tooLarge;
        EXPECT_EQ(fd >= 0, opens);
        EXPECT_EQ(status, opens ? DataFileStatus::ok : c.status);
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(kvr::openDataFileWithin(c.path.c_str(), 100, &status), -1);
        EXPECT_EQ(status, c.status);
    }
}

// The open descriptor is blocking again and reads from the start; a
// reader of a prefix stops at the end of a shorter file.
TEST_F(DataFile, PrefixReadsStopAtTheEnd) {
    const std::string path = write("prefix", {1, 2, 3, 4, 5});
    DataFileStatus status;
    const int fd = kvr::openDataFileWithin(path.c_str(), 5, &status);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(status, DataFileStatus::ok);
    uint8_t buffer[8] = {};
    size_t got = 0;
    EXPECT_EQ(kvr::readUpTo(fd, buffer, 3, &got), DataFileStatus::ok);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(kvr::readUpTo(fd, buffer + 3, 5, &got), DataFileStatus::ok);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    ::close(fd);
    EXPECT_EQ(kvr::openDataFileWithin(path.c_str(), 4, &status), -1);
    EXPECT_EQ(status, DataFileStatus::tooLarge);
}

}  // namespace
