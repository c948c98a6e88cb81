// The panels as the host sees them: rows, kinds, positions and sizes by the
// layout rule, labels, lists, shortcuts and heights, for every deliverable,
// on old and current hosts and for two sets of font metrics.
#include "panel_fixture.h"

#include <tuple>

namespace paneltest {
namespace {

// Opens the settings and scene panels of the real plug-ins on a simulated host and compares the
// window that the host recorded with the expected rows of panel_fixture.h. The parameterised tests
// cross each deliverable with two host versions and two font metrics, and one shared routine
// recomputes every position from U, the sum of the two metrics. Separate tests pin worked window
// heights and the version check by deliverable. Plug-ins stay loaded between tests, so each test
// begins with freshStart before it sets a version or metrics.
struct Metrics {
    int16_t font, add;
};

using LayoutParam = std::tuple<std::string, int32_t /*host version*/, Metrics>;

// Builds names such as KVR9_host696_U17. gtest needs them unique and made of letters, digits and
// underscores, so two metrics with the same sum would clash.
std::string layoutName(const testing::TestParamInfo<LayoutParam>& info) {
    const auto& [name, version, m] = info.param;
    return name + "_host" + std::to_string(version) + "_U" + std::to_string(m.font + m.add);
}

class PanelLayout : public testing::TestWithParam<LayoutParam> {
protected:
    void SetUp() override {
        const auto& [name, version, m] = GetParam();
        d = &deliverable(name);
        p = &plugin(name);
        // freshStart resets the host, so the version and the font metrics must be set after it or
        // they would be lost.
        freshStart(*p);
        kvrhost::setHostVersion(version);
        gui::setFontMetrics(m.font, m.add);
        u = m.font + m.add;
        // Below 697 a deliverable that checks the version gets the old palette button geometry and
        // the old fourth mirror image; the others look the same on both hosts.
        oldHost = d->checksVersion && version < 697;
    }

    // Checks the window, both panels, each row element and the preview
    // button against the layout rule for `rows`.
    void expectLayout(const gui::Window& w, const std::vector<Row>& rows, int32_t title) {
        const int n = static_cast<int>(rows.size());
        // Each row takes U + 8, plus 12 for the margins. Seven rows at U = 17 give 7 * 25 + 12 =
        // 187, and the window is then 187 + 17 + 30 = 234 high.
        const int h1 = n * (u + 8) + 12;
        EXPECT_EQ(w.title, text(title));
        EXPECT_EQ(w.width, 422);
        EXPECT_EQ(w.height, h1 + u + 30);
        EXPECT_EQ(w.flags, 0x10001Eu);
        ASSERT_EQ(w.panels.size(), 2u);
        // The second panel starts 10 below the first and ends at h1 + 10 + U + 20, which is
        // exactly the window height.
        const gui::Panel expectedPanels[2] = {{nullptr, 0, 0, 422, h1, 64, true},
                                              {nullptr, 0, h1 + 10, 422, u + 20, 64, true}};
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE("panel " + std::to_string(i + 1));
            EXPECT_EQ(w.panels[i].x, expectedPanels[i].x);
            EXPECT_EQ(w.panels[i].y, expectedPanels[i].y);
            EXPECT_EQ(w.panels[i].width, expectedPanels[i].width);
            EXPECT_EQ(w.panels[i].height, expectedPanels[i].height);
            EXPECT_EQ(w.panels[i].style, 64);
        }
        // The extra element is the preview button, which comes after the rows. The assertion also
        // keeps the indexing below in range.
        ASSERT_EQ(w.elements.size(), rows.size() + 1);
        for (int k = 0; k < n; ++k) {
            const Row& row = rows[k];
            const gui::Element& e = w.elements[k];
            SCOPED_TRACE("row " + std::to_string(k) + " \"" + text(row.label) + "\"");
            EXPECT_EQ(e.kind, row.kind);
            EXPECT_EQ(e.label, text(row.label));
            EXPECT_EQ(e.shortcut, row.key);
            // Rows repeat every U + 8 but are U + 4 high, which leaves a gap of 4 between
            // neighbours.
            EXPECT_EQ(e.y, k * (u + 8) + 8);
            EXPECT_EQ(e.height, u + 4);
            // Both widths end at the same right edge: 178 + 236 and 8 + 406 are 414, 8 short of
            // the window's 422.
            int x = 178, width = 236;
            if (row.kind == ElementKind::textButton) x = 8, width = 406;
            if (row.kind == ElementKind::paletteButton) {
                x = oldHost ? 8 : 178;
                width = oldHost ? 406 : 66;
            }
            EXPECT_EQ(e.x, x);
            EXPECT_EQ(e.width, width);
            // The element must show what the block holds now, so the expectation is read from the
            // block and not from a table of defaults. Text buttons edit no field and have -1 here.
            if (row.field >= 0) {
                const int32_t stored = word(p->settings(), row.field);
                if (row.kind == ElementKind::paletteButton) {
                    EXPECT_EQ(e.colour, static_cast<uint32_t>(stored));
                } else {
                    EXPECT_EQ(e.value, stored);
                }
            }
            if (row.kind == ElementKind::slider) {
                EXPECT_EQ(e.minimum, 0);
                EXPECT_EQ(e.maximum, 100);
                EXPECT_EQ(e.style, 0x120000u);
                EXPECT_EQ(e.valueText, text(997));
            }
            if (row.kind == ElementKind::popup) {
                std::vector<Item> items = row.items;
                // The row table holds three mirror images. The fourth is 700 from the operator's
                // own set on an old host, otherwise 551 from the GUI resource.
                if (row.label == 160) items.push_back(oldHost ? Item{700, true, false} : Item{551, true, true});
                ASSERT_EQ(e.items.size(), items.size());
                for (size_t i = 0; i < items.size(); ++i) {
                    SCOPED_TRACE("item " + std::to_string(i));
                    if (items[i].image) {
                        EXPECT_EQ(e.items[i].kind, static_cast<uint32_t>(POPUP_ITEM_IMAGE));
                        EXPECT_EQ(e.items[i].imageId, items[i].id);
                        EXPECT_EQ(e.items[i].guiImage, items[i].gui);
                    } else {
                        EXPECT_EQ(e.items[i].kind, static_cast<uint32_t>(POPUP_ITEM_TEXT));
                        EXPECT_EQ(e.items[i].text, text(items[i].id));
                    }
                }
            }
        }
        const gui::Element& preview = w.elements.back();
        EXPECT_EQ(preview.kind, ElementKind::textButton);
        EXPECT_EQ(preview.label, text(189));
        EXPECT_EQ(preview.x, 8);
        // This is 8 below the top of the second panel, the same inset as the first row has in its
        // panel: 187 + 18 = 205 for seven rows at U = 17.
        EXPECT_EQ(preview.y, h1 + 18);
        EXPECT_EQ(preview.width, 406);
        EXPECT_EQ(preview.height, u + 4);
        EXPECT_EQ(preview.shortcut, 0xE010u);
    }

    const Deliverable* d = nullptr;
    kvrhost::Plugin* p = nullptr;
    int u = 0;
    bool oldHost = false;
};

TEST_P(PanelLayout, SettingsPanel) {
    const auto before = blockCopy(*p);
    p->openControl(kvrabi::Control::settingsPanel);
    ASSERT_NE(gui::lastWindow(), nullptr);
    expectLayout(*gui::lastWindow(), d->settingsRows, 180);
    // Opening the panel and leaving it without a scripted edit must not write to the block.
    EXPECT_EQ(blockCopy(*p), before);
    expectCleanHost();
}

TEST_P(PanelLayout, ScenePanel) {
    p->openControl(kvrabi::Control::scenePanel);
    ASSERT_NE(gui::lastWindow(), nullptr);
    const gui::Window& w = *gui::lastWindow();
    expectLayout(w, d->sceneRows, 110);
    // Two-scene operators hand the same list objects to both scene popups
    // and to both mirror popups.
    if (d->sceneRows.size() == 4) {
        // These compare the list objects themselves, since equal contents were already checked row
        // by row. The last comparison rules out one list serving both kinds of popup.
        EXPECT_EQ(w.elements[0].list, w.elements[2].list);
        EXPECT_EQ(w.elements[1].list, w.elements[3].list);
        EXPECT_NE(w.elements[0].list, w.elements[1].list);
    }
    expectCleanHost();
}

TEST(PanelRows, HaveOneForEachDeliverableOfTheCatalogue) {
    // deliverableNames leaves out a catalogue entry that has no row, so without this test such a
    // deliverable would silently go untested.
    EXPECT_EQ(kvrtest::rowsMissing(deliverables(), [](const Deliverable& d) { return d.name; }), "");
}

INSTANTIATE_TEST_SUITE_P(AllDeliverables, PanelLayout,
                         testing::Combine(testing::ValuesIn(deliverableNames()),
                                          testing::Values(696, 697),
                                          testing::Values(Metrics{13, 4}, Metrics{20, 7})),
                         layoutName);

// The worked figures: KVR9's seven-row settings window is 8U + 98 high, and
// the scene windows of three, two and four rows are 4U + 66, 3U + 58 and
// 5U + 74.
TEST(PanelHeights, MatchTheWorkedFigures) {
    struct Case {
        const char* name;
        kvrabi::Control control;
        // For n rows the height is n * (U + 8) + 12 + U + 30, so a = n + 1 and b = 8n + 42; seven
        // rows give 8 and 98.
        int a, b;  // height = a*U + b
    };
    constexpr auto settings = kvrabi::Control::settingsPanel;
    constexpr auto scenes = kvrabi::Control::scenePanel;
    const Case cases[] = {{"KVR9", settings, 8, 98}, {"KVR8", settings, 7, 90}, {"KVR10", settings, 6, 82},
                          {"KVR6", settings, 6, 82},  {"KVR9", scenes, 4, 66},   {"KVR8", scenes, 3, 58},
                          {"KVR7", scenes, 5, 74},    {"KVRBonus", scenes, 5, 74}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " sub-code " + std::to_string(kvrabi::code(c.control)));
        freshStart(plugin(c.name));
        // U is 20 here, a value the parameterised tests don't use. KVR9's settings window becomes
        // 8 * 20 + 98 = 258.
        gui::setFontMetrics(15, 5);
        plugin(c.name).openControl(c.control);
        ASSERT_NE(gui::lastWindow(), nullptr);
        EXPECT_EQ(gui::lastWindow()->height, c.a * 20 + c.b);
    }
}

// Which deliverables ask the host for its version at all.
TEST(HostVersion, AskedOnlyWhereTheDeliverableChecksIt) {
    for (const Deliverable& d : deliverables()) {
        SCOPED_TRACE(d.name);
        freshStart(plugin(d.name));
        // Version 1 is far below 697, so a deliverable that looked at the version would show the
        // old image 700.
        kvrhost::setHostVersion(1);
        plugin(d.name).openControl(kvrabi::Control::scenePanel);
        // The mirror popup is the second row in every scene table of the fixture.
        const gui::Element& mirror = gui::lastWindow()->elements[1];
        ASSERT_EQ(mirror.items.size(), 4u);
        EXPECT_EQ(mirror.items[3].imageId, d.checksVersion ? 700 : 551);
    }
}

}  // namespace
}  // namespace paneltest
