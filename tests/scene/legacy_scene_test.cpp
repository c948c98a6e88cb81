// The old-format scene loader: conversion of 9696-byte records into
// entries, and its bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "authoring/scene_file.h"
#include "scene/fixtures.h"
#include "scene/keyframes.h"
#include "scene/scene.h"

namespace {

using kvrauthor::encodeLegacyScene;
using kvrauthor::LegacySceneFile;
using scenetest::TempDir;

// One scene slot serves a whole test, and the loads within a test go into it one after another
// with no release between them, so a later load also shows that the results of an earlier one are
// replaced. load() encodes a scene description and hands the bytes to loadBytes(), which a test
// calls directly when it needs bytes the writer would not produce.
class LegacyLoad : public ::testing::Test {
protected:
    kvr::Scene slot;
    TempDir dir;
    // Must stay declared after dir, because its initializer calls dir.file() and members are built
    // in declaration order. The directory itself appears when a test first writes a file below it.
    std::string objects = dir.file("Objects");

    void TearDown() override { kvr::releaseScene(&slot); }

    int32_t loadBytes(const std::vector<uint8_t>& bytes) {
        return kvr::loadLegacyScene(&slot, dir.write("s.sce", bytes).c_str(), objects.c_str());
    }
    int32_t load(const LegacySceneFile& scene) { return loadBytes(encodeLegacyScene(scene)); }
};

TEST_F(LegacyLoad, ConvertsRecordsIntoEntries) {
    // The entry added below names Parts\Box.LWO, yet the file lies straight in Objects in lower
    // case: the object is found by the last part of the name, lower-cased.
    dir.write("Objects/box.lwo", scenetest::triangleObjectBytes());
    LegacySceneFile scene;
    scene.addEntry("NULL");
    auto& e = scene.addEntry("Parts\\Box.LWO");
    for (int c = 0; c < 8; ++c) {
        // A new entry can come with a key of its own (the short file further down finds one in
        // channel 0), so it is removed to make key 0 the first one added here.
        e.channels[c].keys.clear();
        // Channels 0 to 6 get 2 to 8 keys, so a mixed-up channel shows in its count. Channel 7
        // gets 30, the most a record stores.
        int keys = c == 7 ? 30 : c + 2;
        for (int k = 0; k < keys; ++k)
            e.addKey(c, static_cast<float>(k), 100.0f * c + k, k % 6, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f});
    }
    ASSERT_EQ(load(scene), 0);
    ASSERT_EQ(slot.entryCount, 2);
    ASSERT_NE(slot.legacyEntries, nullptr);
    // The slot after the last entry has an empty name, which marks the end of the list.
    EXPECT_EQ(slot.entries[2].objectName[0], '\0');
    const kvr::SceneEntry& entry = slot.entries[1];
    EXPECT_STREQ(entry.objectName, "Parts\\Box.LWO");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(slot.entries[i].parent, -1);
    for (int c = 0; c < 8; ++c) {
        SCOPED_TRACE(c);
        const kvr::AnimChannel& channel = entry.channels[c];
        int keys = c == 7 ? 30 : c + 2;
        ASSERT_EQ(channel.keyCount, keys);
        for (int k = 0; k < keys; ++k) {
            // Key 2 of channel 3, for example, has value 302, time 2 and shape 2. These are small
            // whole numbers, exact in a float, so plain equality is enough.
            EXPECT_EQ(channel.keys[k].value, 100.0f * c + k);
            EXPECT_EQ(channel.keys[k].time, static_cast<float>(k));
            EXPECT_EQ(channel.keys[k].shape, k % 6);
            EXPECT_EQ(channel.keys[k].param[5], 0.6f);
        }
        // Key slots 31 to 50 are empty.
        const kvr::Keyframe empty{};
        for (int k = 30; k < kvr::kMaxKeys; ++k)
            EXPECT_EQ(std::memcmp(&channel.keys[k], &empty, sizeof empty), 0) << k;
    }
    // Scale z is a copy of scale y.
    EXPECT_EQ(std::memcmp(&entry.channels[8], &entry.channels[7], sizeof(kvr::AnimChannel)), 0);
    EXPECT_FALSE(kvr::entryHasObject(slot, 0));
    EXPECT_TRUE(kvr::entryHasObject(slot, 1));
}

TEST_F(LegacyLoad, BoundsOfBrokenFiles) {
    LegacySceneFile scene;
    auto& counts = scene.addEntry("NULL");
    counts.channels[0].keys.clear();
    for (int k = 0; k < 30; ++k) counts.addKey(0, static_cast<float>(k), 1.0f + k);
    // Sets the stored count apart from the keys: 30 keys are written, but the record claims 31.
    counts.channels[0].keyCount = 31;
    counts.channels[1].keyCount = -1;
    // A name beyond the 255 characters of the new name field, and one with
    // no NUL in its 1024 bytes: kept, cut, no object.
    scene.addEntry("/" + std::string(300, 'n'));
    scene.addEntry(std::string(1024, 'm'));
    scene.addEntry("/box.lwo");
    dir.write("Objects/box.lwo", scenetest::triangleObjectBytes());
    // This is the file that the first long name would reach once cut to 255 characters, a slash
    // and 254 letters. It exists so that the check for no object proves a cut name is not looked
    // up.
    dir.write("Objects/" + std::string(254, 'n'), scenetest::triangleObjectBytes());
    ASSERT_EQ(load(scene), 0);
    ASSERT_EQ(slot.entryCount, 4);
    // A count above the 30 stored keys is kept: it reaches the empty key
    // slot after them, which is then the last key.
    EXPECT_EQ(slot.entries[0].channels[0].keyCount, 31);
    // Time 100 is past the last key, which is the empty slot 30 with value 0. At 10.5 the curve is
    // halfway between key 10 (value 11) and key 11 (value 12).
    EXPECT_EQ(kvr::evaluateChannelAt(slot.entries[0].channels[0], 100.0f), 0.0);
    EXPECT_EQ(kvr::evaluateChannelAt(slot.entries[0].channels[0], 10.5f), 11.5);
    // The stored count of -1 comes out as 0.
    EXPECT_EQ(slot.entries[0].channels[1].keyCount, 0);
    EXPECT_EQ(std::strlen(slot.entries[1].objectName), 255u);
    EXPECT_EQ(std::strlen(slot.entries[2].objectName), 255u);
    EXPECT_FALSE(kvr::entryHasObject(slot, 1));
    EXPECT_FALSE(kvr::entryHasObject(slot, 2));
    // The two overlong names before it do not keep a later entry from getting its object.
    EXPECT_TRUE(kvr::entryHasObject(slot, 3));

    // All 100 records in use: 40 entries.
    LegacySceneFile full;
    for (int i = 0; i < 100; ++i) full.addEntry("NULL");
    ASSERT_EQ(load(full), 0);
    EXPECT_EQ(slot.entryCount, 40);
    // Even a full list is ended by an empty name, so the array needs room for 41 entries.
    EXPECT_EQ(slot.entries[40].objectName[0], '\0');

    // A short file: the half record is padded with zeros.
    std::vector<uint8_t> bytes = encodeLegacyScene(scene);
    // Leaves one whole record and 1100 bytes of the next. The key count of channel 0 lies within
    // those bytes and that of channel 1 beyond them, hence 1 and 0 below.
    bytes.resize(kvrauthor::kLegacyEntryRecordSize + 1100);
    ASSERT_EQ(loadBytes(bytes), 0);
    EXPECT_EQ(slot.entryCount, 2);
    EXPECT_EQ(slot.entries[1].channels[0].keyCount, 1);
    EXPECT_EQ(slot.entries[1].channels[1].keyCount, 0);

    std::string missing = dir.file("none.sce");
    EXPECT_EQ(kvr::loadLegacyScene(&slot, missing.c_str(), objects.c_str()), -1);
    // The slot still held two entries. A failed load empties it but leaves the array in place with
    // an end mark, so code that walks the entries finds an empty list and not a null pointer.
    EXPECT_EQ(slot.entryCount, 0);
    ASSERT_NE(slot.entries, nullptr);
    EXPECT_EQ(slot.entries[0].objectName[0], '\0');
}

}  // namespace
