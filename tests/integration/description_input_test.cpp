// Scene descriptions the JSON reader refuses for reasons other than syntax
// are refused as descriptions, with the file named, like any bad JSON.
#include <gtest/gtest.h>

#include <string>

#include "authoring/description.h"

namespace {

TEST(DescriptionInput, ANumberBeyondADoubleIsBadJson) {
    const std::string text = "{\"entries\": [], \"format\": 1" + std::string(400, '5') + "}";
    try {
        kvrauthor::parseDescription(text, "big.json");
        FAIL() << "accepted";
    } catch (const kvrauthor::DescriptionError& e) {
        EXPECT_NE(std::string(e.what()).find("big.json: not valid JSON (number overflow"), std::string::npos)
            << e.what();
    }
}

}  // namespace
