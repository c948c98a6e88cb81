// Object paths that do not name a regular file: the loader refuses them
// like a missing file, whatever size the system reports for them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "scene/object_model.h"
#include "temp_folder.h"

namespace {

TEST(ObjectPath, ADirectoryIsNoObjectFile) {
    const kvrtest::TempFolder folder("kvr-object-path");
    const std::string directory = folder.string();
    for (const std::string& path : {directory, directory + "/", std::string("/")}) {
        SCOPED_TRACE(path);
        char buffer[1024];
        std::snprintf(buffer, sizeof buffer, "%s", path.c_str());
        kvr::ObjectModel model;
        model.header[0] = 7;  // a refused file leaves the model as it was
        EXPECT_EQ(kvr::loadObject(buffer, &model), 0);
        EXPECT_EQ(model.points, nullptr);
        EXPECT_EQ(model.header[0], 7);
    }
}

}  // namespace
