// tests/e2e/storage_test.cpp: assets by hash and the save store, through the probe
// guest: names, the one cached descriptor, the 64 MiB limits, reads at and past
// the end, every store result, and a store write that fails keeping the old save.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "harness.h"
#include "probe.h"

namespace {

const std::string A(64, 'a'), B = std::string(63, 'b') + "0", C = std::string(64, 'c');

std::string asset_file(const temp_dir& dir, const std::string& name) {
    return dir.path + "/" + name + ".bin";
}

// A probe with an assets directory; names go at scratch, buffers at scratch + 4096.
struct asset_probe : probe {
    temp_dir assets;
    uint32_t name_at() const { return scratch; }
    uint32_t buffer_at() const { return scratch + 4096; }
    bool begin_with_assets() { return begin({"-assets", assets.path}); }
    std::optional<int32_t> size_of(const std::string& name) {
        if (!poke(name_at(), name)) return std::nullopt;
        return call(FN_ASSET_SIZE, {(int32_t)name_at()});
    }
    std::optional<int32_t> read(const std::string& name, int32_t offset, int32_t size) {
        if (!poke(name_at(), name)) return std::nullopt;
        return call(FN_ASSET_READ, {(int32_t)name_at(), offset, (int32_t)buffer_at(), size});
    }
};

bool trapped(probe& p, const std::string& text) {
    return sandbox_wait_stderr(p.s, text, 5000);
}

// Files in `dir` other than `keep`.
std::vector<std::string> other_files(const std::string& dir, const std::string& keep) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    while (struct dirent* e = d ? readdir(d) : nullptr) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && name != keep) out.push_back(name);
    }
    if (d) closedir(d);
    return out;
}

}  // namespace

TEST(Assets, NamesAreLowerCaseHexAndNeverTrap) {
    asset_probe p;
    ASSERT_TRUE(p.begin_with_assets());
    write_file(asset_file(p.assets, A), std::string(100, 'x'));
    std::string upper = A;
    upper[10] = 'A';
    std::string wrong = A;
    wrong[63] = 'g';
    EXPECT_EQ(p.size_of(A), 100);
    EXPECT_EQ(p.size_of(upper), 0);
    EXPECT_EQ(p.size_of(wrong), 0);
    EXPECT_EQ(p.read(upper, 0, 10), 0);
    // A name whose 64 bytes reach past the end of memory.
    uint32_t end = p.memory_size();
    EXPECT_EQ(p.call(FN_ASSET_SIZE, {(int32_t)end - 63}), 0);
    EXPECT_EQ(p.call(FN_ASSET_READ, {(int32_t)end - 63, 0, (int32_t)p.buffer_at(), 10}), 0);
    EXPECT_EQ(sandbox_stderr(p.s), "");
}

TEST(Assets, ReadsAtAndPastTheEnd) {
    asset_probe p;
    ASSERT_TRUE(p.begin_with_assets());
    std::string content;
    for (int i = 0; i < 100; i++) content += (char)('0' + i % 10);
    write_file(asset_file(p.assets, A), content);
    EXPECT_EQ(p.read(A, 0, 100), 100);
    EXPECT_EQ(p.peek(p.buffer_at(), 100).value_or(""), content);
    EXPECT_EQ(p.read(A, 90, 100), 10);
    EXPECT_EQ(p.peek(p.buffer_at(), 10).value_or(""), content.substr(90));
    EXPECT_EQ(p.read(A, 100, 10), 0);
    EXPECT_EQ(p.read(A, 5000, 10), 0);
    // Bad size or offset: 0 without looking at the buffer.
    uint32_t end = p.memory_size();
    for (auto args : std::vector<std::vector<int32_t>>{{0, (int32_t)end, 0},
                                                        {0, (int32_t)end, 67108865},
                                                        {-1, (int32_t)end, 10}}) {
        EXPECT_EQ(p.call(FN_ASSET_READ, {(int32_t)p.name_at(), args[0], args[1], args[2]}), 0);
    }
    // A valid call with the buffer outside memory traps.
    EXPECT_FALSE(p.call(FN_ASSET_READ, {(int32_t)p.name_at(), 0, (int32_t)end - 5, 10}, 1000).has_value());
    EXPECT_TRUE(trapped(p, "asset_read: buffer out of bounds"));
}

TEST(Assets, TheLimitIs64MiBForTheSizeButNotForReads) {
    asset_probe p;
    ASSERT_TRUE(p.begin_with_assets());
    for (auto& [name, bytes] : std::vector<std::pair<std::string, off_t>>{{A, 67108864}, {B, 67108865}}) {
        int fd = open(asset_file(p.assets, name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, bytes), 0);  // sparse
        ASSERT_EQ(pwrite(fd, "end!", 4, bytes - 4), 4);
        close(fd);
    }
    EXPECT_EQ(p.size_of(A), 67108864);
    EXPECT_EQ(p.size_of(B), 0);
    EXPECT_EQ(p.read(B, 67108865 - 4, 100), 4);
    EXPECT_EQ(p.peek(p.buffer_at(), 4).value_or(""), "end!");
}

TEST(Assets, OneDescriptorIsCachedUntilAnotherAssetIsAskedFor) {
    asset_probe p;
    ASSERT_TRUE(p.begin_with_assets());
    write_file(asset_file(p.assets, A), "alpha");
    write_file(asset_file(p.assets, B), "bravo");
    EXPECT_EQ(p.read(A, 0, 5), 5);
    unlink(asset_file(p.assets, A).c_str());
    EXPECT_EQ(p.read(A, 0, 5), 5);  // A again: the cached descriptor still reads it
    EXPECT_EQ(p.read(B, 0, 5), 5);  // B replaces A in the cache
    EXPECT_EQ(p.read(A, 0, 5), 0);  // so A is opened anew, and is gone
    EXPECT_EQ(p.read(B, 0, 5), 5);
    unlink(asset_file(p.assets, B).c_str());
    EXPECT_EQ(p.read(C, 0, 5), 0);  // a missing asset empties the cache
    EXPECT_EQ(p.read(B, 0, 5), 0);  // B must be opened again: gone
}

TEST(Assets, WithoutAnAssetsDirectoryEveryAssetIsMissing) {
    asset_probe p;
    ASSERT_TRUE(p.begin());
    EXPECT_EQ(p.size_of(A), 0);
    EXPECT_EQ(p.read(A, 0, 5), 0);
    uint32_t end = p.memory_size();
    EXPECT_FALSE(p.call(FN_ASSET_READ, {(int32_t)p.name_at(), 0, (int32_t)end, 1}, 1000).has_value());
    EXPECT_TRUE(trapped(p, "asset_read: buffer out of bounds"));
}

TEST(Store, EveryResult) {
    temp_dir data;
    std::string store = data.file("save.bin");
    probe p;
    ASSERT_TRUE(p.begin({"-store", store}));
    uint32_t buf = p.scratch, end = p.memory_size();
    ASSERT_TRUE(p.poke(buf, std::string(1000, 'o')));
    EXPECT_EQ(p.call(FN_STORE_READ, {(int32_t)buf, 100}), 0);  // no save yet
    EXPECT_EQ(p.call(FN_STORE_WRITE, {(int32_t)buf, 1000}), 0);
    EXPECT_EQ(read_file(store), std::string(1000, 'o'));
    ASSERT_TRUE(p.poke(buf, "0123456789"));
    EXPECT_EQ(p.call(FN_STORE_WRITE, {(int32_t)buf, 10}), 0);
    EXPECT_EQ(read_file(store), "0123456789");  // exactly 10 bytes now
    EXPECT_EQ(p.call(FN_STORE_READ, {(int32_t)buf + 100, 100}), 10);
    EXPECT_EQ(p.peek(buf + 100, 10).value_or(""), "0123456789");
    EXPECT_EQ(p.call(FN_STORE_READ, {(int32_t)buf + 200, 4}), 4);
    EXPECT_EQ(p.call(FN_STORE_READ, {(int32_t)buf, 0}), 0);
    EXPECT_EQ(p.call(FN_STORE_READ, {(int32_t)buf, 65537}), 0);
    EXPECT_EQ(p.call(FN_STORE_WRITE, {(int32_t)buf, 65537}), -1);
    EXPECT_EQ(p.call(FN_STORE_WRITE, {(int32_t)buf, -1}), -1);
    EXPECT_EQ(p.call(FN_STORE_WRITE, {(int32_t)end - 65536, 65536}), 0);  // the largest save
    EXPECT_EQ(read_file(store).size(), 65536u);
    EXPECT_EQ(p.call(FN_STORE_WRITE, {-1, 0}), 0);  // length 0 removes it, whatever the pointer
    EXPECT_FALSE(file_exists(store));
    EXPECT_EQ(p.call(FN_STORE_WRITE, {(int32_t)buf, 0}), 0);  // also with no file there
    EXPECT_EQ(other_files(data.path, "save.bin"), std::vector<std::string>{});  // nothing left behind
    EXPECT_FALSE(p.call(FN_STORE_READ, {(int32_t)end - 5, 10}, 1000).has_value());
    EXPECT_TRUE(trapped(p, "store_read: buffer out of bounds"));
}

TEST(Store, WriteOutOfBoundsTrapsAfterTheOtherTests) {
    temp_dir data;
    probe p;
    ASSERT_TRUE(p.begin({"-store", data.file("save.bin")}));
    uint32_t end = p.memory_size();
    EXPECT_EQ(p.call(FN_STORE_WRITE, {(int32_t)end, 70000}), -1);  // length first
    EXPECT_FALSE(p.call(FN_STORE_WRITE, {(int32_t)end - 5, 10}, 1000).has_value());
    EXPECT_TRUE(trapped(p, "store_write: data out of bounds"));
}

TEST(Store, WithoutAStoreNothingIsReadOrWritten) {
    probe p;
    ASSERT_TRUE(p.begin());
    uint32_t end = p.memory_size();
    EXPECT_EQ(p.call(FN_STORE_WRITE, {(int32_t)p.scratch, 10}), -1);
    EXPECT_EQ(p.call(FN_STORE_READ, {(int32_t)p.scratch, 10}), 0);
    EXPECT_EQ(p.call(FN_STORE_READ, {(int32_t)end, 10}), 0);  // no trap: no store comes first
    EXPECT_EQ(sandbox_stderr(p.s), "");
}

TEST(Store, AFailedWriteLeavesTheOldSaveWhole) {
    temp_dir data;
    std::string store = data.file("save.bin");
    write_file(store, "the old save");
    spawn_options limited;
    limited.file_size_limit = 4096;  // a full disk, as far as this process can tell
    probe p;
    ASSERT_TRUE(p.begin({"-store", store}, 64, 64, limited));
    ASSERT_TRUE(p.poke(p.scratch, std::string(8192, 'n')));
    EXPECT_EQ(p.call(FN_STORE_WRITE, {(int32_t)p.scratch, 8192}), -1);
    EXPECT_EQ(read_file(store), "the old save");
    EXPECT_EQ(other_files(data.path, "save.bin"), std::vector<std::string>{});
    EXPECT_EQ(p.call(FN_STORE_WRITE, {(int32_t)p.scratch, 4000}), 0);  // within the limit it works
    EXPECT_EQ(read_file(store), std::string(4000, 'n'));
    EXPECT_EQ(p.finish().code, 0);
}

TEST(Store, AStoreInAMissingDirectoryFails) {
    temp_dir data;
    probe p;
    ASSERT_TRUE(p.begin({"-store", data.file("no/such/dir/save.bin")}));
    EXPECT_EQ(p.call(FN_STORE_WRITE, {(int32_t)p.scratch, 10}), -1);
    EXPECT_EQ(p.call(FN_STORE_READ, {(int32_t)p.scratch, 10}), 0);
}
