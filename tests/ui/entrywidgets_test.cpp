/*
 * Drives a name editor and an address editor with keys and scrolls and checks the state, hint,
 * text and drawn screen that follow. A run starts with Init, goes from the shown value through
 * Clear, a cell or a group to Save, and a key there hands the text to Apply, which the two
 * recording subclasses store. A changed name can still be refused by IsValueAccepted at that
 * moment, while an address is judged as soon as Save has the focus. Scroll counts matter: a turn
 * of more than 3 steps on a character or an address group counts three times.
 */
#include "ui/menu/entrywidgets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "oled_screen.h"

namespace {

// Editors over the station's fonts and the simulated OLED: cell widths come
// from the real glyphs.
using EntryWidgetsTest = oled_test::OledTest;

// Refuses the names in `taken` and records both calls the editor makes outwards. An entry in
// `asked` without one in `applied` means the text was refused; the reverse means it was saved
// without a check.
class NameEditor : public CStationEntryComponent {
 public:
  bool IsValueAccepted(const std::string& text) override {
    asked.push_back(text);
    return taken.count(text) == 0;
  }
  void Apply(const std::string& text) override { applied.push_back(text); }
  // Reads the text from the cells being edited. GetValue returns the last committed value instead,
  // so the two differ until a save succeeds.
  std::string Cells() const {
    std::string text;
    PopulateComponentName(text);
    return text;
  }

  std::set<std::string> taken;
  std::vector<std::string> asked;
  std::vector<std::string> applied;
};

class AddressEditor : public CIPEntryComponent {
 public:
  void Apply(const std::string& text) override { applied.push_back(text); }
  std::vector<std::string> applied;
};

// The count is 62 letters and digits, the ten symbols named in the description and the blank,
// which comes last at index 72. An empty text has no invalid characters.
TEST(StationCharSetTest, HoldsTheSeventyThreeCharactersAndFindsStrangers) {
  const StationCharSet& set = StationCharSet::Instance();
  EXPECT_EQ(set.GetCount(), 73);
  EXPECT_EQ(set.GetChars()[72], ' ');
  EXPECT_FALSE(set.HasInvalidChars("Stage Left #2 (A&B)-_=+!@"));
  EXPECT_FALSE(set.HasInvalidChars(""));
  for (const char* bad : {"a.b", "tab\t", "quote\"", "caf\xc3\xa9", "semi;colon", "slash/"}) {
    EXPECT_TRUE(set.HasInvalidChars(bad)) << bad;
  }
  EXPECT_NE(std::string(set.GetDescription()).find("\"# & ( ) - _ = + ! @\""), std::string::npos);
}

// The set is a ring: one step below 'a' at index 0 is the blank at index 72, and one step up from
// there is 'a' again.
TEST_F(EntryWidgetsTest, CharCellsWrapAroundTheSet) {
  StationCharItem cell('a');
  cell.Decrement();
  EXPECT_EQ(cell.GetChar(), ' ');
  cell.Increment();
  EXPECT_EQ(cell.GetChar(), 'a');
  cell.SetChar('~');  // not in the set
  EXPECT_EQ(cell.GetChar(), 'a');
  EXPECT_GT(cell.GetWidth(), 0);
}

// Each row: how to reach the state before, one scroll or key, the state and
// hint after.
TEST_F(EntryWidgetsTest, TextEditorStatesAndHints) {
  struct Row {
    const char* what;
    int from;
    bool key;
    int steps;
    int to;
    const char* hint;
  };
  const Row rows[] = {
      {"key on the value focuses Clear", 0, true, 0, 4, "[Press to Clear]"},
      {"scrolling the value does nothing", 0, false, 1, 0, "[Press to Edit]"},
      {"key on a cell edits it", 1, true, 0, 3, "[Scroll/Press to Select]"},
      {"scrolling left on the first cell stays", 1, false, -1, 1, "[Scroll/Press to Edit]"},
      {"key while editing goes back to the cells", 3, true, 0, 1, "[Scroll/Press to Edit]"},
      {"key on Clear starts over from A", 4, true, 0, 1, "[Scroll/Press to Edit]"},
      {"scroll from Clear to the first cell", 4, false, 1, 1, "[Scroll/Press to Edit]"},
      {"scroll back from Save to the last cell", 2, false, -1, 1, "[Scroll/Press to Edit]"},
      {"scroll of 0 on Save stays", 2, false, 0, 2, "[Press to Save]"},
      {"key on Label Exists does nothing", 5, true, 0, 5, "[Scroll to Edit]"},
      {"scroll leaves Label Exists", 5, false, 1, 1, "[Scroll/Press to Edit]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    NameEditor editor;
    editor.Init("AB", 16, "[Press to Edit]");
    switch (row.from) {
      case 1:
        editor.Key(true), editor.Scroll(1);  // Clear focused, then the first cell
        break;
      case 2:
      case 5:
        // From Clear a scroll to the left lands on the last cell, 'B'. The next three scrolls
        // append a blank, append a second one and then focus Save, which is state 2.
        editor.Key(true), editor.Scroll(-1);  // the last cell
        editor.Scroll(1), editor.Scroll(1), editor.Scroll(1);
        if (row.from == 5) {
          editor.taken.insert(editor.Cells() + "x");  // anything changed is refused
          // State 5 needs a changed text, because an unchanged one is committed without asking.
          // Init goes back to the value, then the last cell is edited from 'B' to 'C', giving
          // "AC".
          editor.Init("AB", 16, "");
          editor.Key(true), editor.Scroll(-1), editor.Key(true), editor.Scroll(1), editor.Key(true);
          // The name is marked as taken after the edit, when Cells() already returns "AC". The
          // three scrolls then reach Save and the key there is refused.
          editor.taken.insert(editor.Cells());
          editor.Scroll(1), editor.Scroll(1), editor.Scroll(1);
          editor.Key(true);
        }
        break;
      case 3:
        editor.Key(true), editor.Scroll(1), editor.Key(true);
        break;
      case 4:
        editor.Key(true);
        break;
      default:
        break;
    }
    // Proves that the preparation reached the row's starting state; otherwise the check after the
    // step would say nothing about that step. A failure here ends the whole test, not just the
    // row.
    ASSERT_EQ(editor.GetState(), row.from);
    if (row.key) {
      editor.Key(true);
    } else {
      editor.Scroll(row.steps);
    }
    EXPECT_EQ(editor.GetState(), row.to);
    EXPECT_EQ(editor.GetTitle(), row.hint);
  }
}

TEST_F(EntryWidgetsTest, ScrollingPastTheEndAppendsTwoBlanksThenRemovesThemAndFocusesSave) {
  NameEditor editor;
  editor.Init("AB", 16, "[Press to Edit]");
  editor.Key(true);  // Clear
  editor.Scroll(1);  // cells of "AB", first one
  ASSERT_EQ(editor.GetState(), 1);
  // Taken before any blank is appended, so it can show that the row of cells grows with the blanks
  // and shrinks back when they go.
  const int width = editor.GetWidth();
  // The first scroll moves from 'A' to 'B'. The second finds no further cell, appends a blank and
  // steps onto it, so the cursor is at index 2.
  editor.Scroll(1);
  editor.Scroll(1);
  EXPECT_EQ(editor.Cells(), "AB ");
  EXPECT_EQ(editor.GetCursor(), 2u);
  editor.Scroll(1);
  EXPECT_EQ(editor.Cells(), "AB  ");
  EXPECT_GT(editor.GetWidth(), width);
  // With two unused blanks at the end, one more scroll drops both and focuses Save, so the text to
  // be saved is "AB" again.
  editor.Scroll(1);
  EXPECT_EQ(editor.Cells(), "AB");
  EXPECT_EQ(editor.GetWidth(), width);
  EXPECT_EQ(editor.GetState(), CEntryComponent::STATE_CURSOR_MODE_SAVE);
  EXPECT_EQ(editor.GetTitle(), "[Press to Save]");
}

// With a maximum of 3 and three cells there is no room for a blank, so a single scroll from the
// last cell at index 2 reaches Save.
TEST_F(EntryWidgetsTest, TheMaximumLengthFocusesSaveInsteadOfAppending) {
  NameEditor editor;
  editor.Init("ABC", 3, "");
  editor.Key(true), editor.Scroll(-1);
  ASSERT_EQ(editor.GetCursor(), 2u);
  editor.Scroll(1);
  EXPECT_EQ(editor.GetState(), CEntryComponent::STATE_CURSOR_MODE_SAVE);
  EXPECT_EQ(editor.Cells(), "ABC");
}

// Clearing takes two keys: the first moves the focus to Clear and leaves the text alone, the
// second replaces it. The default is "A", not the text given to Init.
TEST_F(EntryWidgetsTest, ClearStartsOverFromTheDefaultText) {
  NameEditor editor;
  editor.Init("Stage", 16, "");
  editor.Key(true);
  EXPECT_EQ(editor.Cells(), "Stage");  // Clear only focused so far
  editor.Key(true);
  EXPECT_EQ(editor.Cells(), "A");
  EXPECT_EQ(editor.GetCursor(), 0u);
}

// The tripling starts between 3 and 4 steps and works in both directions. Each row uses a new
// editor, so every count starts from index 0; for -4 the result is 73 - 12 = 61.
TEST_F(EntryWidgetsTest, FastTurnsMoveACharacterThreeTimesAsFar) {
  struct Row {
    int steps;
    char expect;
  };
  // From 'a' (0): 3 steps 'd'; 4 steps count 12 'm'; -1 wraps to the blank;
  // -4 counts -12 and wraps to index 61 ('9').
  for (const Row& row : {Row{3, 'd'}, Row{4, 'm'}, Row{-1, ' '}, Row{-4, '9'}}) {
    NameEditor editor;
    editor.Init("a", 16, "");
    editor.Key(true), editor.Scroll(1), editor.Key(true);  // editing the first cell
    ASSERT_EQ(editor.GetState(), CEntryComponent::STATE_EDIT_MODE);
    editor.Scroll(row.steps);
    EXPECT_EQ(editor.Cells(), std::string(1, row.expect)) << row.steps;
  }
}

TEST_F(EntryWidgetsTest, SavingCommitsValidatesOnlyChangedTextsAndRefusesTakenOnes) {
  NameEditor editor;
  // Unchanged after trimming: commits without asking.
  editor.Init("Stage", 16, "");
  editor.Key(true), editor.Scroll(-1);                   // last cell
  editor.Scroll(1), editor.Scroll(1), editor.Scroll(1);  // two blanks, then Save
  ASSERT_EQ(editor.GetState(), CEntryComponent::STATE_CURSOR_MODE_SAVE);
  editor.Key(true);
  // The saved text equals the value once the blanks are gone, so IsValueAccepted is never asked. A
  // name that is already in use therefore does not clash with itself.
  EXPECT_TRUE(editor.asked.empty());
  EXPECT_EQ(editor.applied, std::vector<std::string>{"Stage"});
  EXPECT_EQ(editor.GetState(), 0);
  EXPECT_EQ(editor.GetTitle(), "[Press to Edit]");

  // A taken name: Label Exists, nothing applied, the value stays.
  editor.applied.clear();
  editor.taken = {"Dess"};
  // Init also returns the editor to the value state. One step down turns the last 't' into 's', so
  // "Dest" becomes the refused "Dess".
  editor.Init("Dest", 16, "");
  editor.Key(true), editor.Scroll(-1);  // last cell 't'
  editor.Key(true), editor.Scroll(-1);  // 's'
  editor.Key(true);
  ASSERT_EQ(editor.Cells(), "Dess");
  editor.Scroll(1), editor.Scroll(1), editor.Scroll(1);
  ASSERT_EQ(editor.GetState(), CEntryComponent::STATE_CURSOR_MODE_SAVE);
  editor.Key(true);
  // `asked` was not cleared after the first save, so the single entry also confirms that the first
  // save did not ask.
  EXPECT_EQ(editor.asked, std::vector<std::string>{"Dess"});
  EXPECT_EQ(editor.GetState(), CEntryComponent::STATE_DUPLICATE_MODE);
  EXPECT_TRUE(editor.applied.empty());
  EXPECT_EQ(editor.GetValue(), "Dest");
  EXPECT_EQ(editor.GetTitle(), "[Scroll to Edit]");

  editor.SetInvalidInsteadOfDuplicate(true);
  // The scroll to the left leaves Label Exists for the last cell, and the three to the right pass
  // two blanks to Save. The cells still hold "Dess", so the key is refused again, this time ending
  // in the other state.
  editor.Scroll(-1), editor.Scroll(1), editor.Scroll(1), editor.Scroll(1);
  ASSERT_EQ(editor.GetState(), CEntryComponent::STATE_CURSOR_MODE_SAVE);
  editor.Key(true);
  EXPECT_EQ(editor.GetState(), CEntryComponent::STATE_EMPTY_MODE);
}

// The limit applies to the cells alone: of the 19 letters 16 can be edited, while GetValue keeps
// the whole text.
TEST_F(EntryWidgetsTest, InitCutsTheValueToTheMaximum) {
  NameEditor editor;
  editor.Init("ABCDEFGHIJKLMNOPQRS", 16, "[Locked]");
  EXPECT_EQ(editor.Cells(), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(editor.GetValue(), "ABCDEFGHIJKLMNOPQRS");
}

TEST_F(EntryWidgetsTest, TextEditorGoldenScreens) {
  NameEditor editor;
  editor.taken = {"Desk"};
  editor.Init("Stage", 16, "[Press to Edit]");
  ExpectGolden(editor, "entry_value");
  editor.Key(true);
  ExpectGolden(editor, "entry_clear");
  editor.Init("Stage", 16, "[Press to Edit]");
  editor.Key(true), editor.Scroll(1), editor.Scroll(1);
  ExpectGolden(editor, "entry_cursor");
  editor.Key(true);
  // Changes the second cell from 't' to 'u', so the later screens show "Suage".
  editor.Scroll(1);
  ExpectGolden(editor, "entry_edit");
  editor.Key(true);
  // Two scrolls to the left from the second cell end on the first, because the second of them has
  // nowhere to go. That makes the count below exact: four to the last cell, two for the blanks and
  // one for Save.
  editor.Scroll(-1), editor.Scroll(-1);
  for (int i = 0; i < 7; ++i) editor.Scroll(1);  // the cells, two blanks, then Save
  ASSERT_EQ(editor.GetState(), CEntryComponent::STATE_CURSOR_MODE_SAVE);
  ExpectGolden(editor, "entry_save");
  // "Suage" differs from the committed "Stage", so the key asks about it and finds it taken.
  editor.taken.insert(editor.Cells());
  editor.Key(true);
  ASSERT_EQ(editor.GetState(), CEntryComponent::STATE_DUPLICATE_MODE);
  ExpectGolden(editor, "entry_label_exists");
}

// ---- address editor ----

TEST_F(EntryWidgetsTest, AddressValuesSplitIntoDecimalOrHexGroups) {
  // Dots separate decimal groups and colons separate hexadecimal ones. The text is built again
  // from the numbers, so hex digits come out in lower case and without leading zeros.
  AddressEditor editor;
  editor.Init("192.168.1.20", "[Press to Edit]");
  EXPECT_EQ(editor.GetGroupCount(), 4u);
  EXPECT_EQ(editor.GetText(), "192.168.1.20");
  editor.Init("0a:1B:ff:00", "");
  EXPECT_EQ(editor.GetGroupCount(), 4u);
  EXPECT_EQ(editor.GetText(), "a:1b:ff:0");
  // The first key starts choosing a group and the second edits group 0. Six steps count 18, so
  // 0x0a becomes 10 + 18 = 28, which is 0x1c.
  editor.Key(), editor.Key();  // group 0
  editor.Scroll(6);            // fast: 18
  EXPECT_EQ(editor.GetText(), "1c:1b:ff:0");
  // Broken values never crash and show what they can.
  for (const char* bad : {"", "1.2.3", "999.-1.x.4", "1:2:3:4:5:6:7:8:9:10:11"}) {
    editor.Init(bad, "");
    EXPECT_GE(editor.GetGroupCount(), 1u) << bad;
    EXPECT_LE(editor.GetGroupCount(), static_cast<size_t>(CIPEntryComponent::kMaxGroups)) << bad;
    editor.Key(), editor.Scroll(1), editor.Key(), editor.Scroll(-300);
    Paint(editor);
  }
  // Each group is brought into 0 to 255 separately: 999 becomes 255, -1 becomes 0, and the group
  // that is not a number becomes 0.
  editor.Init("999.-1.x.4", "");
  EXPECT_EQ(editor.GetText(), "255.0.0.4");
}

TEST_F(EntryWidgetsTest, AddressEditEditsGroupsWrapsAndSaves) {
  AddressEditor editor;
  editor.Init("192.168.1.20", "[Press to Edit]");
  editor.Key();
  EXPECT_EQ(editor.GetState(), CIPEntryComponent::kChooseGroup);
  EXPECT_EQ(editor.GetTitle(), "[Scroll/Press to Select]");
  editor.Scroll(1), editor.Scroll(1), editor.Scroll(1);  // group 3
  editor.Key();
  ASSERT_EQ(editor.GetState(), CIPEntryComponent::kEditGroup);
  // A group wraps modulo 256 without a carry, so the three groups to its left keep their values.
  editor.Scroll(-21);  // fast: -63 from 20 wraps to 213
  EXPECT_EQ(editor.GetText(), "192.168.1.213");
  editor.Scroll(43);  // fast: 129 -> 342 mod 256 = 86
  EXPECT_EQ(editor.GetText(), "192.168.1.86");
  editor.Key();
  editor.Scroll(1);  // past the last group
  EXPECT_EQ(editor.GetState(), CIPEntryComponent::kSaveFocused);
  EXPECT_EQ(editor.GetTitle(), "[Press to Save]");
  editor.Key();
  EXPECT_EQ(editor.applied, std::vector<std::string>{"192.168.1.86"});
  EXPECT_EQ(editor.GetState(), CIPEntryComponent::kShowValue);
  EXPECT_EQ(editor.GetValue(), "192.168.1.86");
  EXPECT_FALSE(editor.IsEditing());
}

TEST_F(EntryWidgetsTest, AddressesThatCannotBeSavedSayWhy) {
  struct Row {
    const char* address;
    const char* bottom;
    const char* hint;
  };
  const Row rows[] = {
      {"127.0.0.1", "Unsupported IP", "[Scroll to Edit]"}, {"10.0.0.5", "Reserved IP", "[Scroll to Edit]"},
      {"172.23.9.9", "Reserved IP", "[Scroll to Edit]"},   {"224.0.0.1", "Unsupported IP", "[Scroll to Edit]"},
      {"0.1.2.3", "Unsupported IP", "[Scroll to Edit]"},   {"10.0.1.5", "Save", "[Press to Save]"},
  };
  for (const Row& row : rows) {
    AddressEditor editor;
    editor.Init(row.address, "[Press to Edit]");
    editor.Key();
    editor.Scroll(-1);  // before the first group: Save
    ASSERT_EQ(editor.GetState(), CIPEntryComponent::kSaveFocused) << row.address;
    EXPECT_EQ(editor.SaveText(), row.bottom) << row.address;
    EXPECT_EQ(editor.GetTitle(), row.hint) << row.address;
    editor.Key();
    const bool saved = std::string(row.bottom) == "Save";
    EXPECT_EQ(editor.applied.size(), saved ? 1u : 0u) << row.address;
    EXPECT_EQ(editor.GetState(), saved ? 0 : 3) << row.address;
  }
}

TEST_F(EntryWidgetsTest, MaskEditStaysContiguousBetweenSlash2AndSlash30) {
  AddressEditor editor;
  editor.SetMaskMode(true);
  editor.Init("255.255.255.0", "[Press to Edit]");
  editor.Key();
  // In mask mode the first key goes straight to editing, without choosing a group. A step moves
  // the prefix length by one: from /24, one down gives /23 and 254 in the third group, and two up
  // from there give /25.
  ASSERT_EQ(editor.GetState(), CIPEntryComponent::kEditMask);
  EXPECT_EQ(editor.GetCurrentGroup(), 3);
  editor.Scroll(-1);
  EXPECT_EQ(editor.GetText(), "255.255.254.0");
  editor.Scroll(1), editor.Scroll(1);
  EXPECT_EQ(editor.GetText(), "255.255.255.128");
  for (int i = 0; i < 40; ++i) editor.Scroll(1);
  EXPECT_EQ(editor.GetText(), "255.255.255.252");
  // The mask stops at its ends instead of wrapping. Between /30 and /2 lie 28 bits, so 20 turns
  // are more than enough to run into the lower end.
  for (int i = 0; i < 20; ++i) editor.Scroll(-4);  // fast turns
  EXPECT_EQ(editor.GetText(), "192.0.0.0");
  editor.Scroll(-1);
  EXPECT_EQ(editor.GetText(), "192.0.0.0");
  editor.Scroll(2);
  EXPECT_EQ(editor.GetText(), "240.0.0.0");

  // Done changing: the first scroll arms Save, the second focuses it.
  editor.Key();
  EXPECT_EQ(editor.GetState(), CIPEntryComponent::kMaskChosen);
  editor.Scroll(1);
  EXPECT_EQ(editor.GetState(), CIPEntryComponent::kMaskChosen);
  editor.Scroll(1);
  EXPECT_EQ(editor.GetState(), CIPEntryComponent::kSaveFocused);
  EXPECT_EQ(editor.SaveText(), "Save");
  editor.Key();
  EXPECT_EQ(editor.applied, std::vector<std::string>{"240.0.0.0"});
}

// Here Reset follows Init, unlike in the tests that edit. The hint given to Init stays as the
// title, and the keys and the scroll leave the state as it was.
TEST_F(EntryWidgetsTest, AReadOnlyEditorIgnoresKeysAndScrolling) {
  AddressEditor editor;
  editor.Init("192.168.1.20", "[DHCP Enabled]");
  editor.Reset();
  editor.Key(), editor.Scroll(1), editor.Key();
  EXPECT_EQ(editor.GetState(), CIPEntryComponent::kReadOnly);
  EXPECT_EQ(editor.GetTitle(), "[DHCP Enabled]");
  EXPECT_TRUE(editor.applied.empty());
}

TEST_F(EntryWidgetsTest, AddressEditorGoldenScreens) {
  AddressEditor editor;
  editor.Init("192.168.1.20", "[Press to Edit]");
  ExpectGolden(editor, "ipentry_value");
  // The key selects group 0 and the scroll moves on to group 1, so the next two screens show the
  // second group chosen and then being edited.
  editor.Key(), editor.Scroll(1);
  ExpectGolden(editor, "ipentry_choose");
  editor.Key();
  ExpectGolden(editor, "ipentry_edit");
  editor.Init("127.0.0.1", "[Press to Edit]");
  editor.Key(), editor.Scroll(-1);
  ExpectGolden(editor, "ipentry_unsupported");
  AddressEditor mask;
  mask.SetMaskMode(true);
  mask.Init("255.255.255.0", "[Press to Edit]");
  mask.Key();
  ExpectGolden(mask, "ipentry_mask");
}

}  // namespace
