// What the panels do with the user's input: the enable rule, leaving with
// and without the changes, requesters, preview, ignored messages and the
// single clean-up path.
#include "panel_fixture.h"

namespace paneltest {
namespace {

using gui::Step;

// The parameter names a deliverable: d is the table of rows its panel should have, p the plug-in
// that is driven. A test that runs several cases calls freshStart again for each, so that settings
// and call counts do not carry over.
class SettingsPanel : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        d = &deliverable(GetParam());
        p = &plugin(GetParam());
        freshStart(*p);
    }
    // Null means that this deliverable's settings panel has no row with that label.
    const Row* row(int32_t label) const {
        for (const Row& r : d->settingsRows)
            if (r.label == label) return &r;
        return nullptr;
    }
    const Deliverable* d = nullptr;
    kvrhost::Plugin* p = nullptr;
};

// Enabled state of light position, light colour and intensity.
struct Enabled {
    bool position, colour, intensity;
};

// Uses the results of find without a check, so it relies on these three rows being in the settings
// panel of each deliverable.
Enabled enabledOf(const gui::Window& w) {
    return {w.find(text(185))->enabled, w.find(text(186))->enabled, w.find(text(187))->enabled};
}

// Mode 0 disables all three elements, mode 1 only the intensity, and other values none. 7 and -1
// are there to show that values outside the popup's entries follow the last rule.
TEST_P(SettingsPanel, EnableRuleOnOpening) {
    struct Case {
        int32_t mode;
        Enabled expected;
    } cases[] = {{0, {false, false, false}}, {1, {true, true, false}}, {2, {true, true, true}},
                 {7, {true, true, true}}, {-1, {true, true, true}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("lightMode " + std::to_string(c.mode));
        freshStart(*p);
        setWord(p->settings(), 0x0c, c.mode);
        // No script is set, so the host's first message is "leave, restoring" and the call
        // returns. The closed window can still be looked at through lastWindow.
        p->openControl(kvrabi::Control::settingsPanel);
        const Enabled e = enabledOf(*gui::lastWindow());
        EXPECT_EQ(e.position, c.expected.position);
        EXPECT_EQ(e.colour, c.expected.colour);
        EXPECT_EQ(e.intensity, c.expected.intensity);
        // Building only disables; nothing is enabled explicitly.
        EXPECT_EQ(gui::callCount("vgEnableElement"), 0);
        // Adds up the negated flags as numbers: mode 0 expects 3 disabling calls, mode 1 expects 1
        // and the others 0.
        EXPECT_EQ(gui::callCount("vgDisableElement"),
                  !c.expected.position + !c.expected.colour + !c.expected.intensity);
        // The object colour button and the background rows are never disabled.
        for (const gui::Element& el : gui::lastWindow()->elements) {
            if (el.label == text(188) || el.label == text(193) || el.label == text(197)) {
                EXPECT_TRUE(el.enabled) << el.label;
            }
        }
    }
}

// The cases go both ways, since a change may have to enable elements as well as disable them: from
// 0 to 1 turns on position and colour but not intensity, from 2 to 0 turns all three off.
TEST_P(SettingsPanel, EnableRuleFollowsTheLightModePopup) {
    struct Case {
        int32_t from, to;
        Enabled expected;
    } cases[] = {{0, 1, {true, true, false}}, {2, 1, {true, true, false}}, {2, 0, {false, false, false}},
                 {0, 2, {true, true, true}}, {1, 2, {true, true, true}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("from " + std::to_string(c.from) + " to " + std::to_string(c.to));
        freshStart(*p);
        setWord(p->settings(), 0x0c, c.from);
        gui::setScript({gui::choose(text(181), c.to), gui::press("OK")});
        p->openControl(kvrabi::Control::settingsPanel);
        const Enabled e = enabledOf(*gui::lastWindow());
        EXPECT_EQ(e.position, c.expected.position);
        EXPECT_EQ(e.colour, c.expected.colour);
        EXPECT_EQ(e.intensity, c.expected.intensity);
        EXPECT_EQ(word(p->settings(), 0x0c), c.to);
        // No step may be left over, which shows that the panel ran on to OK and did not end early.
        EXPECT_EQ(gui::stepsLeft(), 0u);
        expectCleanHost();
    }
}

// A script that touches every element of the panel: popups, slider, both
// colour buttons (one chosen, one cancelled, one failing), the background
// button on a colour background, the preview.
struct Edits {
    std::vector<Step> steps;
    std::vector<std::pair<int, int32_t>> changes;  // offset, new value
};

// Builds the steps and, beside them, the words they should leave in the block if the changes are
// kept. Changes are applied in order, so the light mode, written as 1 and then as 2, ends as 2.
Edits editEverything(const Deliverable& d) {
    Edits e;
    auto has = [&](int32_t label) {
        for (const Row& r : d.settingsRows)
            if (r.label == label) return &r;
        // The cast is needed because both returns of the lambda must deduce the same type; a bare
        // nullptr has a type of its own.
        return static_cast<const Row*>(nullptr);
    };
    // Mode 1 comes first because position and colour accept input only while they are enabled, and
    // mode 0 would have the host drop the steps that follow.
    e.steps.push_back(gui::choose(text(181), 1));
    e.changes.push_back({0x0c, 1});
    e.steps.push_back(gui::choose(text(185), 6));
    e.changes.push_back({0x14, 6});
    // Pressing the button opens the palette and the next step is its answer, so the two must stay
    // next to each other.
    e.steps.push_back(gui::press(text(186)));
    e.steps.push_back(gui::pickColour(0x51F05AFFu));
    e.changes.push_back({has(186)->field, static_cast<int32_t>(0x51F05AFFu)});
    e.steps.push_back(gui::choose(text(181), 2));  // so that the slider may be used
    e.changes.push_back({0x0c, 2});
    e.steps.push_back(gui::slide(text(187), 37));
    e.changes.push_back({0x10, 37});
    e.steps.push_back(gui::press(text(189)));  // preview in between keeps nothing from happening
    // Three rounds on the same button: the cancelled and the failed palette record no change, so
    // only the third colour is expected in the block.
    if (const Row* object = has(188)) {
        e.steps.push_back(gui::press(text(188)));
        e.steps.push_back(gui::cancelPalette());
        e.steps.push_back(gui::press(text(188)));
        e.steps.push_back(gui::failPalette());
        e.steps.push_back(gui::press(text(188)));
        e.steps.push_back(gui::pickColour(0x2A6E9CFFu));
        e.changes.push_back({object->field, static_cast<int32_t>(0x2A6E9CFFu)});
    }
    if (has(193) != nullptr) {
        // Selects the colour background, so that the button opens the palette and not the tile or
        // scene requester. No change is recorded because a fresh block already holds 0 there.
        e.steps.push_back(gui::choose(text(193), 0));
        e.steps.push_back(gui::press(text(197)));
        e.steps.push_back(gui::pickColour(0x9912C3FFu));
        // The value is above the largest int32_t; the cast keeps its 32 bits and makes it
        // negative, which is how the block's word holds it.
        e.changes.push_back({0x2c, static_cast<int32_t>(0x9912C3FFu)});
    }
    return e;
}

// Runs the same edits once for each way out. The unknown message 5 must not end the panel itself;
// the script is then empty, and the host's own "leave, restoring" does, so the block is restored.
TEST_P(SettingsPanel, LeavingRestoresOrKeepsTheBlockByteForByte) {
    struct Way {
        const char* name;
        Step step;
        bool keeps;
    } ways[] = {{"Cancel", gui::press("Cancel"), false},
                {"message 6", gui::leaveRestoring(), false},
                {"ignored message, then no more input", gui::rawMessage(5, 0), false},
                {"OK", gui::press("OK"), true},
                {"message 7", gui::leaveKeeping(), true}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        freshStart(*p);
        const auto before = blockCopy(*p);
        Edits edits = editEverything(*d);
        edits.steps.push_back(way.step);
        gui::setScript(edits.steps);
        p->openControl(kvrabi::Control::settingsPanel);
        // Starting from the untouched copy makes the comparison cover the whole block: a stray
        // write to a byte outside the recorded changes fails it as well.
        auto expected = before;
        if (way.keeps) {
            for (auto [offset, value] : edits.changes) setWord(expected.data(), offset, value);
        }
        EXPECT_EQ(blockCopy(*p), expected);
        EXPECT_EQ(gui::stepsLeft(), 0u);
        // The script holds one press of the preview button, so exactly one call is expected, also
        // when the changes are dropped afterwards.
        EXPECT_EQ(kvrhost::previewCalls(), std::vector<int32_t>{0});
        expectCleanHost();
    }
}

// The first palette is cancelled, so the second must be offered the same stored colour,
// 0xeb8080ff. A cancel that wrote to the block would show up in the second call's colourIn.
TEST_P(SettingsPanel, ColourButtonsAskWithTheCurrentColourAndShowTheChosenOne) {
    const Row* light = row(186);
    gui::setScript({gui::press(text(186)), gui::cancelPalette(), gui::press(text(186)),
                    gui::pickColour(0x11223344u), gui::press("OK")});
    p->openControl(kvrabi::Control::settingsPanel);
    ASSERT_EQ(gui::paletteCalls().size(), 2u);
    EXPECT_EQ(gui::paletteCalls()[0].colourIn, 0xeb8080ffu);
    EXPECT_EQ(gui::paletteCalls()[0].zero0, 0u);
    EXPECT_EQ(gui::paletteCalls()[0].zero1, 0u);
    EXPECT_EQ(gui::paletteCalls()[1].colourIn, 0xeb8080ffu);
    EXPECT_EQ(word(p->settings(), light->field), 0x11223344);
    EXPECT_EQ(gui::lastWindow()->find(text(186))->colour, 0x11223344u);
    // Only the chosen colour is shown on the button.
    EXPECT_EQ(gui::callCount("vgChangeElement"),
              static_cast<int>(d->settingsRows.size()) + 1 /* shortcuts */ + 1);
}

// A stored popup index goes to the popup as 16 bits, unclamped.
TEST_P(SettingsPanel, PopupValuesArePassedUnclampedAsSixteenBits) {
    // The light position list has nine entries, 0 to 8, so 12 points past its end. Clamping it
    // would show 8 and could lose the stored value.
    setWord(p->settings(), 0x14, 12);
    setWord(p->settings(), 0x0c, 0x10003);  // reads as 3 in the popup, still "any other" mode
    p->openControl(kvrabi::Control::settingsPanel);
    const gui::Window& w = *gui::lastWindow();
    EXPECT_EQ(w.find(text(185))->value, 12);
    EXPECT_EQ(w.find(text(181))->value, 3);
    EXPECT_TRUE(w.find(text(187))->enabled);
    EXPECT_EQ(word(p->settings(), 0x14), 12);  // and left as stored
}

// A failed preview costs one beep and nothing else: the choice after it is still taken and OK
// still keeps the 3.
TEST_P(SettingsPanel, PreviewFailureBeepsAndThePanelStaysOpen) {
    kvrhost::setPreviewResult(-1);
    gui::setScript({gui::press(text(189)), gui::choose(text(185), 3), gui::press("OK")});
    p->openControl(kvrabi::Control::settingsPanel);
    EXPECT_EQ(gui::beepCount(), 1);
    EXPECT_EQ(word(p->settings(), 0x14), 3);
    kvrhost::setPreviewResult(0);
    // Sets the beep count back to zero, so that the second opening is judged alone.
    gui::reset();
    gui::setScript({gui::press(text(189)), gui::press("OK")});
    p->openControl(kvrabi::Control::settingsPanel);
    EXPECT_EQ(gui::beepCount(), 0);
}

// Of the four raw messages only the last has both the right kind and the id of an element in the
// panel, so its 5 is stored. The panel must go on reading after the other three to get there.
TEST_P(SettingsPanel, OtherMessagesAreIgnored) {
    const int32_t positionId = 11;  // the second element the host handed out
    gui::setScript({gui::rawMessage(5, positionId, 4), gui::rawMessage(kvrabi::MessageKind::operated, 9999, 4),
                    gui::rawMessage(0, positionId, 4), gui::rawMessage(kvrabi::MessageKind::operated, positionId, 5),
                    gui::leaveKeeping()});
    p->openControl(kvrabi::Control::settingsPanel);
    // The raw messages carry a fixed id, which depends on the order in which the panel adds its
    // elements. This assertion stops the test if that order changes and the id belongs to another
    // element.
    ASSERT_EQ(gui::lastWindow()->find(text(185))->id, positionId);
    EXPECT_EQ(word(p->settings(), 0x14), 5);
    expectCleanHost();
}

// A disabled element cannot be operated: the host drops the click.
TEST_P(SettingsPanel, DisabledElementsTakeNoInput) {
    // Mode 0 disables the light position, so the step must end up among the ignored ones and the
    // stored 0 must stay.
    setWord(p->settings(), 0x0c, 0);
    gui::setScript({gui::choose(text(185), 4), gui::press("OK")});
    p->openControl(kvrabi::Control::settingsPanel);
    EXPECT_EQ(word(p->settings(), 0x14), 0);
    EXPECT_EQ(gui::ignoredSteps().size(), 1u);
}

// The strings are loaded before the window is requested, so they need freeing even now. The
// request was never created and must not be deleted, and no list may be started that would then
// have to be released.
TEST_P(SettingsPanel, RefusedWindowMakesNothingAndFreesTheStrings) {
    const auto before = blockCopy(*p);
    gui::setCreateRequestResult(-1);
    p->openControl(kvrabi::Control::settingsPanel);
    EXPECT_TRUE(gui::windows().empty());
    EXPECT_EQ(gui::callCount("vgCreatePanel"), 0);
    EXPECT_EQ(gui::callCount("lstInitList"), 0);
    EXPECT_EQ(gui::callCount("vgMsgQReceive"), 0);
    EXPECT_EQ(gui::callCount("vreqDeleteRequest"), 0);
    EXPECT_EQ(gui::callCount("resFreeStrings"), 1);
    EXPECT_EQ(blockCopy(*p), before);
    expectCleanHost();
}

TEST_P(SettingsPanel, CleanUpReleasesListsThenPanelsThenRequestThenStrings) {
    p->openControl(kvrabi::Control::settingsPanel);
    // Keeps just the releasing calls, in the order they were made. resFreeImages is among them so
    // that a call to it would break the comparison: this panel loads no image set of its own.
    std::vector<std::string> tail;
    for (const std::string& call : gui::calls()) {
        if (call == "lstFreeList" || call == "vgRemovePanel" || call == "vreqDeleteRequest" ||
            call == "resFreeStrings" || call == "resFreeImages") {
            tail.push_back(call);
        }
    }
    // The same three lists everywhere (light mode, light position and
    // background kind), also where no background row uses the last one.
    EXPECT_EQ(gui::callCount("lstInitList"), 3);
    // The terms are the entries of the three lists: 3 light modes, 9 light positions and 3
    // background kinds.
    EXPECT_EQ(gui::callCount("lstAddTail"), 3 + 9 + 3);
    std::vector<std::string> expected(3, "lstFreeList");
    expected.insert(expected.end(), {"vgRemovePanel", "vgRemovePanel", "vreqDeleteRequest", "resFreeStrings"});
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(gui::callCount("msgQCreate"), 1);
    EXPECT_EQ(gui::queueCount(), 1);
    expectCleanHost();
}

INSTANTIATE_TEST_SUITE_P(AllDeliverables, SettingsPanel, testing::ValuesIn(deliverableNames()),
                         paramName);

// The background button by the stored kind, where a deliverable has one.
class BackgroundButton : public testing::TestWithParam<std::string> {};

// The stored kind is 0 in a fresh block, so the first press opens the palette with the current
// background colour.
TEST_P(BackgroundButton, OpensTheRequesterOfTheStoredKind) {
    kvrhost::Plugin& p = plugin(GetParam());
    // Kind 0: the palette on backgroundColour; no element shows it.
    freshStart(p);
    gui::setScript({gui::press(text(197)), gui::pickColour(0x44556677u), gui::press("OK")});
    p.openControl(kvrabi::Control::settingsPanel);
    EXPECT_EQ(gui::paletteCalls().at(0).colourIn, 0x108080ffu);
    EXPECT_EQ(word(p.settings(), 0x2c), 0x44556677);
    EXPECT_EQ(gui::callCount("vgChangeElement"),
              static_cast<int>(deliverable(GetParam()).settingsRows.size()) + 1);  // shortcuts only
    // The popup changes the kind the button acts on at once.
    freshStart(p);
    // The kind changes while the panel is open. An empty palette log shows that the button goes by
    // the new kind and not by the one found on opening.
    gui::setScript({gui::choose(text(193), 1), gui::press(text(197)), gui::press("OK")});
    p.openControl(kvrabi::Control::settingsPanel);
    EXPECT_TRUE(gui::paletteCalls().empty());
    EXPECT_TRUE(gui::faults().empty());
    EXPECT_EQ(word(p.settings(), 0x28), 1);
}

// Kind 1: the texture library's requester on tilePrefs, released whatever
// the user did; only a completed choice replaces the 112 bytes.
TEST_P(BackgroundButton, TileRequesterReplacesThePreferencesOnlyWhenChosen) {
    kvrhost::Plugin& p = plugin(GetParam());
    using Answer = kvrhost::TileRequestAnswer;
    // Each case stops the exchange at a different point, and the expected list of calls is derived
    // from the row further down.
    struct Case {
        const char* name;
        Answer answer;
        bool replaces;
        int requests;  // txRequest calls
    } cases[] = {{"allocation fails", {Answer::allocationFails, {}}, false, 0},
                 {"requester fails", {Answer::requestFails, {}}, false, 1},
                 {"cancelled", {Answer::cancelled, {}}, false, 1},
                 {"chosen", kvrhost::chooseTile("/pictures/bricks.ppm"), true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshStart(p);
        setWord(p.settings(), 0x28, 1);
        ASSERT_TRUE(kvrhost::writeTilePrefs(p.settings() + 0x30, "/pictures/old.ppm"));
        // Copied after the kind and the old picture were written, so the three unsuccessful cases
        // must leave precisely those preferences in place.
        auto expected = blockCopy(p);
        // The 112 bytes from 0x30 end at 0xa0, where the background scene's word begins; one byte
        // more would damage it.
        if (c.replaces) std::copy(c.answer.prefs.begin(), c.answer.prefs.end(), expected.begin() + 0x30);
        kvrhost::scriptTileRequest(c.answer);
        gui::setScript({gui::press(text(197)), gui::press("OK")});
        p.openControl(kvrabi::Control::settingsPanel);
        EXPECT_EQ(blockCopy(p), expected);
        std::vector<std::string> tx;
        for (const kvrhost::HostCall& call : kvrhost::calls()) {
            // rfind with position 0 can match only at the start, so this is a test for the prefix
            // "tx".
            if (call.function.rfind("tx", 0) == 0) tx.push_back(call.function);
            if (call.function == "txSetTypes") {
                EXPECT_EQ(call.args, std::vector<int64_t>{15});
            }
            if (call.function == "txGetPrefs") {
                EXPECT_EQ(call.args, std::vector<int64_t>{112});
            }
        }
        std::vector<std::string> expectedCalls = {"txAllocRequest"};
        // Without an allocated request nothing else may be called, not even the release. Once
        // there is one, the release comes last in each case; the status is read only if the
        // requester itself succeeded, and the preferences only if the user chose a picture.
        if (c.requests > 0) {
            expectedCalls.insert(expectedCalls.end(), {"txSetPrefs", "txSetTypes", "txRequest"});
            if (c.answer.kind != Answer::requestFails) expectedCalls.push_back("txGetStatus");
            if (c.replaces) expectedCalls.push_back("txGetPrefs");
            expectedCalls.push_back("txFreeRequest");
        }
        EXPECT_EQ(tx, expectedCalls);
        expectCleanHost();
    }
}

// Kind 2 (and any other value): the host's scene requester; 0 keeps the
// stored scene.
TEST_P(BackgroundButton, SceneRequesterSetsTheBackgroundSceneUnlessCancelled) {
    kvrhost::Plugin& p = plugin(GetParam());
    // 2 is the scene kind itself, 9 stands for the values that have no meaning of their own and
    // are handled the same way.
    for (int32_t kind : {2, 9}) {
        SCOPED_TRACE("backgroundKind " + std::to_string(kind));
        freshStart(p);
        setWord(p.settings(), 0x28, kind);
        setWord(p.settings(), 0xa0, 77);
        // The answers are used up in order: the first press gets 0, the cancel, and the second
        // gets 4242. The panel has to stay usable after the cancel for the second to be asked for.
        kvrhost::scriptSceneRequester(0);
        kvrhost::scriptSceneRequester(4242);
        gui::setScript({gui::press(text(197)), gui::press(text(197)), gui::press("OK")});
        p.openControl(kvrabi::Control::settingsPanel);
        EXPECT_EQ(kvrhost::callCount("mainSelectSceneRequester"), 2);
        EXPECT_EQ(word(p.settings(), 0xa0), 4242);
        // The same with Cancel restores the scene chosen in between.
        freshStart(p);
        setWord(p.settings(), 0x28, kind);
        kvrhost::scriptSceneRequester(4242);
        gui::setScript({gui::press(text(197)), gui::press("Cancel")});
        p.openControl(kvrabi::Control::settingsPanel);
        // The fresh start also cleared the 77 written above, so the value to restore is 0.
        EXPECT_EQ(word(p.settings(), 0xa0), 0);
    }
}

// The names are listed by hand, since the tests press a button that other panels need not have. A
// further deliverable with a background button has to be added here to be covered.
INSTANTIATE_TEST_SUITE_P(WithBackgrounds, BackgroundButton,
                         testing::Values("KVR9", "KVR8", "KVR7", "KVRBonus"), paramName);

// The host version is asked once per panel, only where the deliverable
// checks it.
TEST(HostVersion, AskedOncePerPanelWhereChecked) {
    for (const Deliverable& d : deliverables()) {
        for (kvrabi::Control control : {kvrabi::Control::scenePanel, kvrabi::Control::settingsPanel}) {
            SCOPED_TRACE(std::string(d.name) + " sub-code " + std::to_string(kvrabi::code(control)));
            freshStart(plugin(d.name));
            plugin(d.name).openControl(control);
            EXPECT_EQ(kvrhost::callCount("mainVersion"), d.checksVersion ? 1 : 0);
            for (const kvrhost::HostCall& call : kvrhost::calls()) {
                if (call.function == "mainVersion") {
                EXPECT_EQ(call.args, std::vector<int64_t>{-1});
            }
            }
        }
    }
}

// ---- The scene panel ------------------------------------------------------------------

TEST(ScenePanel, LastSceneEntryStoresItsIndex) {
    kvrhost::Plugin& p = plugin("KVR9");
    freshStart(p);
    // The list has 17 entries, texts 111 to 127, so index 16 is the last: 111 + 16 = 127.
    gui::setScript({gui::choose(text(150), 16), gui::press("OK")});
    p.openControl(kvrabi::Control::scenePanel);
    EXPECT_EQ(word(p.settings(), 0x00), 16);
    EXPECT_EQ(gui::lastWindow()->elements[0].items.back().text, text(127));
}

// Both scene popups have the same label, so Target picks the second match, counted from zero. The
// rest of the block is compared too, which shows that the first scene's words were not written by
// mistake.
TEST(ScenePanel, SecondScenePopupWritesOnlyTheSecondScene) {
    struct Case {
        const char* name;
        int32_t scene;  // an entry of the shared list
    } cases[] = {{"KVR7", 9}, {"KVRBonus", 23}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvrhost::Plugin& p = plugin(c.name);
        freshStart(p);
        auto expected = blockCopy(p);
        gui::setScript({gui::choose(gui::Target(text(150), 1), c.scene),
                        gui::choose(gui::Target(text(160), 1), 3), gui::press("OK")});
        p.openControl(kvrabi::Control::scenePanel);
        setWord(expected.data(), 0x24, c.scene);
        setWord(expected.data(), 0x20, 3);
        EXPECT_EQ(blockCopy(p), expected);
    }
}

// Rows are addressed by position because their labels can repeat. This relies on the scene rows
// being the first elements of the panel, in the order of the table.
TEST(ScenePanel, CancelRestoresEveryChoice) {
    for (const Deliverable& d : deliverables()) {
        SCOPED_TRACE(d.name);
        kvrhost::Plugin& p = plugin(d.name);
        freshStart(p);
        const auto before = blockCopy(p);
        std::vector<Step> steps;
        for (size_t k = 0; k < d.sceneRows.size(); ++k) {
            steps.push_back(gui::choose(gui::Target::nth(static_cast<int>(k)), 1));
        }
        // A preview between the choices and the cancel must not make the choices permanent.
        steps.push_back(gui::press(text(189)));
        steps.push_back(gui::press("Cancel"));
        gui::setScript(steps);
        p.openControl(kvrabi::Control::scenePanel);
        EXPECT_EQ(blockCopy(p), before);
        EXPECT_EQ(gui::stepsLeft(), 0u);
        expectCleanHost();
    }
}

// The two scenes get different entries, so a popup that wrote to the other one's field would be
// noticed.
TEST(ScenePanel, KeepsEveryChoiceOnOk) {
    for (const Deliverable& d : deliverables()) {
        SCOPED_TRACE(d.name);
        kvrhost::Plugin& p = plugin(d.name);
        freshStart(p);
        auto expected = blockCopy(p);
        std::vector<Step> steps;
        for (size_t k = 0; k < d.sceneRows.size(); ++k) {
            // Scenes take entries 5 and 7, mirrors and direction entry 1.
            const int32_t item = d.sceneRows[k].label == 150 ? static_cast<int32_t>(5 + k) : 1;
            steps.push_back(gui::choose(gui::Target::nth(static_cast<int>(k)), item));
            setWord(expected.data(), d.sceneRows[k].field, item);
        }
        steps.push_back(gui::leaveKeeping());
        gui::setScript(steps);
        p.openControl(kvrabi::Control::scenePanel);
        EXPECT_EQ(blockCopy(p), expected);
        expectCleanHost();
    }
}

// Images and strings are loaded before the window is requested, so both have to be released
// although no panel was built. The result 3 shows that a refusal need not be -1.
TEST(ScenePanel, RefusedWindowFreesImagesAndStrings) {
    kvrhost::Plugin& p = plugin("KVR8");
    freshStart(p);
    gui::setCreateRequestResult(3);
    p.openControl(kvrabi::Control::scenePanel);
    EXPECT_EQ(gui::callCount("resFreeImages"), 1);
    EXPECT_EQ(gui::callCount("resFreeStrings"), 1);
    EXPECT_EQ(gui::callCount("vgCreatePanel"), 0);
    expectCleanHost();
}

TEST(ScenePanel, ImagesAreFreedAfterTheRequestJustBeforeTheStrings) {
    kvrhost::Plugin& p = plugin("KVR9");
    freshStart(p);
    p.openControl(kvrabi::Control::scenePanel);
    const auto& calls = gui::calls();
    // Guards the subtractions below: with fewer than three calls the unsigned index would wrap
    // round and read outside the log.
    ASSERT_GE(calls.size(), 3u);
    // Counting from the end of the log keeps the check independent of how many elements the panel
    // has. The images outlive the request whose window may show them.
    EXPECT_EQ(calls[calls.size() - 3], "vreqDeleteRequest");
    EXPECT_EQ(calls[calls.size() - 2], "resFreeImages");
    EXPECT_EQ(calls[calls.size() - 1], "resFreeStrings");
    EXPECT_EQ(gui::callCount("lstFreeList"), 3);
    expectCleanHost();
}

}  // namespace
}  // namespace paneltest
