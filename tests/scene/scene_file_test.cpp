// Scene file loading: entry decoding, short files, object paths, "NULL"
// entries, release, and the bounds applied to broken files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "authoring/scene_file.h"
#include "scene/fixtures.h"
#include "scene/scene.h"

namespace {

using kvrauthor::encodeScene;
using kvrauthor::SceneFile;
using scenetest::TempDir;

// Loaded without texture-coordinate passes, so the slot shows the loader
// alone.
class SceneLoad : public ::testing::Test {
protected:
    kvr::Scene slot;
    TempDir dir;
    std::string objects = dir.file("HxHome/Objects");

    void TearDown() override { kvr::releaseScene(&slot); }

    int32_t loadBytes(const std::vector<uint8_t>& bytes) {
        return kvr::loadScene(&slot, dir.write("s.sce", bytes).c_str(), objects.c_str());
    }
    int32_t load(const SceneFile& scene) { return loadBytes(encodeScene(scene)); }
    void object(const std::string& relative) { dir.write(relative, scenetest::triangleObjectBytes()); }
};

TEST_F(SceneLoad, EntriesChannelsAndObjects) {
    object("HxHome/Objects/cube.lwo");
    SceneFile scene;
    scene.addEntry("NULL");
    auto& e = scene.addEntry("cube.lwo", 0);
    e.objectName = "Objs\\cube.lwo";
    e.unused = 0x1234;
    e.channels[kvrauthor::kHeading].keys.clear();
    for (int k = 0; k < 50; ++k)
        e.addKey(kvrauthor::kHeading, static_cast<float>(k), 0.5f * k, k % 6, {1, 2, 3, 4, 5, static_cast<float>(k)});
    ASSERT_EQ(load(scene), 0);

    ASSERT_EQ(slot.entryCount, 2);
    const kvr::SceneEntry& entry = slot.entries[1];
    EXPECT_STREQ(entry.objectName, "Objs\\cube.lwo");
    EXPECT_EQ(entry.parent, 0);
    EXPECT_EQ(entry.unused, 0x1234);
    EXPECT_EQ(slot.entries[0].parent, -1);
    const kvr::AnimChannel& heading = entry.channels[kvrauthor::kHeading];
    ASSERT_EQ(heading.keyCount, 50);
    const kvr::Keyframe& k49 = heading.keys[49];
    EXPECT_EQ(k49.time, 49.0f);
    EXPECT_EQ(k49.value, 24.5f);
    EXPECT_EQ(k49.shape, 49 % 6);
    EXPECT_EQ(k49.param[0], 1.0f);
    EXPECT_EQ(k49.param[5], 49.0f);
    EXPECT_EQ(entry.channels[kvrauthor::kScaleZ].keyCount, 1);
    EXPECT_EQ(entry.channels[kvrauthor::kScaleZ].keys[0].value, 1.0f);
    EXPECT_EQ(slot.entries[2].objectName[0], '\0');

    EXPECT_FALSE(kvr::entryHasObject(slot, 0));  // "NULL"
    EXPECT_TRUE(kvr::entryHasObject(slot, 1));
    EXPECT_EQ(slot.objects[1].pointCount, 3);
    EXPECT_EQ(slot.objects[0].points, nullptr);
    EXPECT_FALSE(kvr::entryHasObject(slot, 2));
    EXPECT_FALSE(kvr::entryHasObject(slot, -1));
}

// Where each entry name is looked up, with an objects directory that has
// capitals (it keeps them) and no trailing separator.
TEST_F(SceneLoad, ObjectPathRules) {
    struct Case {
        const char* name;
        const char* file;  // the file that must be found, below the temporary directory
    } cases[] = {
        {"Sub\\Dir\\Cube.LWO", "HxHome/Objects/cube.lwo"},
        {"a\\b/Cube.lwo", "HxHome/Objects/cube.lwo"},        // a '/' after a '\'
        {"a/b\\Cube.lwo", "HxHome/Objects/cube.lwo"},        // and the other way round
        {"Cube.lwo", "HxHome/Objectscube.lwo"},              // no separator: nothing between
        {"\\Cube.lwo", "HxHome/Objects/cube.lwo"},           // only separator first: used whole
        {"null", "HxHome/Objectsnull"},                      // not a null object
        {"Deep\\Sub\\Dir.X/Part", "HxHome/Objects/part"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir here;
        std::string dirPath = here.file("HxHome/Objects");
        here.write(c.file, scenetest::triangleObjectBytes());
        SceneFile scene;
        scene.addEntry(c.name);
        std::string scenePath = here.write("s.sce", encodeScene(scene));
        ASSERT_EQ(kvr::loadScene(&slot, scenePath.c_str(), dirPath.c_str()), 0);
        EXPECT_TRUE(kvr::entryHasObject(slot, 0));
        // The entry itself keeps its name as stored.
        EXPECT_STREQ(slot.entries[0].objectName, c.name);
        kvr::releaseScene(&slot);
    }
}

TEST_F(SceneLoad, NullIsCaseSensitiveAndMissingObjectsLeaveEmptySlots) {
    object("HxHome/ObjectsNULL");  // never looked up
    SceneFile scene;
    scene.addEntry("NULL");
    scene.addEntry("missing.lwo");
    scene.addEntry("Null");
    ASSERT_EQ(load(scene), 0);
    EXPECT_EQ(slot.entryCount, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(kvr::entryHasObject(slot, i)) << i;
        EXPECT_EQ(slot.objects[i].points, nullptr) << i;
    }
}

TEST_F(SceneLoad, ShortFiles) {
    SceneFile scene;
    for (int i = 0; i < 3; ++i) scene.addEntry("NULL").constant(kvrauthor::kPositionX, 7.0f + i);
    std::vector<uint8_t> bytes = encodeScene(scene);
    const size_t record = kvrauthor::kEntryRecordSize;
    struct Case {
        const char* what;
        size_t size;
        int entries;
    } cases[] = {
        {"two records", 2 * record, 2},
        {"two and a half: the half record is padded", 2 * record + record / 2, 3},
        {"a name and nothing else", 2 * record + 5, 3},
        {"empty file", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(loadBytes({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.size)}), 0);
        EXPECT_EQ(slot.entryCount, c.entries);
        EXPECT_EQ(slot.entries[c.entries].objectName[0], '\0');
        if (c.entries == 3) {
            EXPECT_EQ(slot.entries[1].channels[0].keys[0].value, 8.0f);
        }
    }
    // Cut after the third entry's parent: what is missing reads as zero.
    ASSERT_EQ(loadBytes({bytes.begin(), bytes.begin() + 2 * record + 258}), 0);
    EXPECT_EQ(slot.entries[2].parent, -1);
    EXPECT_EQ(slot.entries[2].channels[0].keyCount, 0);
    EXPECT_EQ(slot.entries[2].channels[0].keys[0].value, 0.0f);
}

TEST_F(SceneLoad, UnopenableFileLeavesAnEmptyTable) {
    SceneFile scene;
    scene.addEntry("NULL");
    ASSERT_EQ(load(scene), 0);
    std::string missing = dir.file("none.sce");
    EXPECT_EQ(kvr::loadScene(&slot, missing.c_str(), objects.c_str()), -1);
    ASSERT_NE(slot.entries, nullptr);
    EXPECT_EQ(slot.entries[0].objectName[0], '\0');
    EXPECT_EQ(slot.entryCount, 0);
    EXPECT_EQ(slot.objects, nullptr);
}

TEST_F(SceneLoad, ReleaseAndReload) {
    kvr::Scene never;
    kvr::releaseScene(&never);  // a slot never loaded
    EXPECT_EQ(never.entries, nullptr);

    object("HxHome/Objects/cube.lwo");
    SceneFile scene;
    scene.addEntry("/cube.lwo");
    ASSERT_EQ(load(scene), 0);
    ASSERT_TRUE(kvr::entryHasObject(slot, 0));
    ASSERT_EQ(load(scene), 0);  // reloading releases the first load
    EXPECT_TRUE(kvr::entryHasObject(slot, 0));
    kvr::releaseScene(&slot);
    EXPECT_EQ(slot.entries, nullptr);
    EXPECT_EQ(slot.objects, nullptr);
    EXPECT_EQ(slot.entryCount, 0);
    EXPECT_FALSE(kvr::entryHasObject(slot, 0));
    kvr::releaseScene(&slot);  // twice is harmless
}

TEST_F(SceneLoad, EntryListIsBoundedByTheObjectSlots) {
    object("HxHome/Objects/cube.lwo");
    for (int count : {41, 100}) {
        SCOPED_TRACE(count);
        SceneFile scene;
        for (int i = 0; i < count; ++i) scene.addEntry("/cube.lwo");
        ASSERT_EQ(load(scene), 0);
        EXPECT_EQ(slot.entryCount, 40);
        EXPECT_EQ(slot.entries[40].objectName[0], '\0');
        EXPECT_EQ(slot.entries[99].objectName[0], '\0');
        EXPECT_TRUE(kvr::entryHasObject(slot, 39));
        EXPECT_FALSE(kvr::entryHasObject(slot, 40));
    }
}

TEST_F(SceneLoad, KeyCountsAreClampedToTheKeySlots) {
    SceneFile scene;
    auto& e = scene.addEntry("NULL");
    e.channels[0].keyCount = 51;
    e.channels[1].keyCount = -3;
    e.channels[2].keyCount = 0x7FFFFFFF;
    e.channels[3].keyCount = 50;
    ASSERT_EQ(load(scene), 0);
    EXPECT_EQ(slot.entries[0].channels[0].keyCount, 50);
    EXPECT_EQ(slot.entries[0].channels[1].keyCount, 0);
    EXPECT_EQ(slot.entries[0].channels[2].keyCount, 50);
    EXPECT_EQ(slot.entries[0].channels[3].keyCount, 50);
}

TEST_F(SceneLoad, NamesAndPathsThatDoNotFitLoadNoObject) {
    // A name filling all 256 bytes has no NUL: it is cut to 255 characters
    // and no object is looked up, even when a file of the cut name exists.
    std::string full = "/" + std::string(255, 'a');
    object("HxHome/Objects/" + std::string(254, 'a'));
    object("HxHome/Objects/cube.lwo");
    SceneFile scene;
    scene.addEntry(full);
    scene.addEntry("/cube.lwo");
    ASSERT_EQ(load(scene), 0);
    ASSERT_EQ(slot.entryCount, 2);
    EXPECT_EQ(std::strlen(slot.entries[0].objectName), 255u);
    EXPECT_FALSE(kvr::entryHasObject(slot, 0));
    EXPECT_TRUE(kvr::entryHasObject(slot, 1));
    kvr::releaseScene(&slot);

    // An objects directory and entry part longer than the 1024-byte path
    // buffer: the path is not cut to fit, though a file of the cut path exists.
    std::string relative;
    for (int i = 0; i < 4; ++i) relative += (i ? "/" : "") + std::string(200, 'd');
    std::string longDir = dir.file(relative);
    ASSERT_LT(longDir.size(), 1022u);
    ASSERT_GT(longDir.size() + 201, 1023u);
    object(relative + "/" + std::string(1022 - longDir.size(), 'b'));
    object(relative + "/cube.lwo");
    SceneFile longScene;
    longScene.addEntry("/" + std::string(200, 'b'));
    longScene.addEntry("/cube.lwo");
    std::string scenePath = dir.write("long.sce", encodeScene(longScene));
    ASSERT_EQ(kvr::loadScene(&slot, scenePath.c_str(), longDir.c_str()), 0);
    EXPECT_FALSE(kvr::entryHasObject(slot, 0));
    EXPECT_TRUE(kvr::entryHasObject(slot, 1));
}

// A load given a point list runs the deliverable's texture-coordinate
// passes once the objects are loaded (two passes here); without one the
// coordinates of the file stay.
TEST(SceneLoadSlots, TextureCoordinatePassesRunWhenGivenPoints) {
    TempDir dir;
    kvrauthor::Mesh mesh = scenetest::triangleMesh();
    mesh.polygons[0].texCoord = {7, 7, 7, 7, 7, 7};
    dir.write("Objects/tri.lwo", kvrauthor::encodeObject(mesh.toFile()));
    SceneFile scene;
    scene.addEntry("/tri.lwo").constant(kvrauthor::kPositionZ, 5.0f);
    std::string scenePath = dir.write("s.sce", encodeScene(scene));
    std::string objects = dir.file("Objects");

    std::vector<kvr::Point3> camera(kvr::kPointListCapacity);
    for (bool passes : {false, true}) {
        SCOPED_TRACE(passes);
        kvr::Scene s;
        const kvr::TexturePasses request{passes ? camera.data() : nullptr};
        ASSERT_EQ(kvr::loadScene(&s, scenePath.c_str(), objects.c_str(), request), 0);
        ASSERT_TRUE(kvr::entryHasObject(s, 0));
        const float* uv = s.objects[0].polygons[0].texCoord;
        for (int i = 0; i < 6; ++i) {
            if (passes) {
                EXPECT_GE(uv[i], 0.0f) << i;
                EXPECT_LE(uv[i], 1.0f) << i;
            } else {
                EXPECT_EQ(uv[i], 7.0f) << i;
            }
        }
        kvr::releaseScene(&s);
    }
}

}  // namespace
