// The parameter sheet through the client library: a program with an offscreen
// QApplication selects the CAN_VQB3 parameters and drives the modal sheet with
// real key and mouse events.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <sys/wait.h>
#include <unistd.h>

#include <platform/named_objects.h>
#include <sheet_robot.h>

using sheet_robot::kEnter;
using sheet_robot::Result;
using sheet_robot::Script;
using sheet_robot::Sheet;

namespace {

// Returns the entries in list order, so comparing the result with a QStringList checks the order
// and the number of entries as well as their texts.
QStringList Items(QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
}

// One install tree serves every test of the suite: it is built once before the first test and
// deleted after the last. Tests go through Select, which fixes the driver name and leaves slot,
// string, script and buffer size to the caller.
class SheetThroughClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sheet_robot::App("can_vqb3_sheet_tests");
        tree_ = new sheet_robot::InstallTree("CAN_VQB3.so");
        ASSERT_FALSE(tree_->Root().empty());
    }
    static void TearDownTestSuite() {
        delete tree_;
        tree_ = nullptr;
    }
    // The default of 50 bytes has room for the longest string the two tables expect,
    // 125KBAUD,1,PCI,0ms|1,29bit,1FFFF,240,64 with 39 characters. A smaller size is passed to
    // provoke a result that does not fit.
    static Result Select(const char* slot, const char* parameter, const Script& script, int32_t parameterSize = 50) {
        return sheet_robot::Select("CAN_VQB3", slot, parameter, script, parameterSize);
    }
    static inline sheet_robot::InstallTree* tree_ = nullptr;
};

} // namespace

// Checks how a parameter string is read into the sheet and written back in normal form. Most rows
// only press Enter, so any difference between input and output comes from the sheet itself, such
// as 11BIT turning into 11bit or CAN_7 into CAN_0.
TEST_F(SheetThroughClient, ParameterStringsTable) {
    // slot and parameter go in, script acts on the open sheet, and slotOut and parameterOut are
    // what the caller must find afterwards. name appears only in failure messages.
    struct Case {
        const char* name;
        const char* slot;
        const char* parameter;
        Script script;
        const char* slotOut;
        const char* parameterOut;
    } cases[] = {
        {"defaults shortened", "CAN_0", "125KBAUD,1,PCI,0ms|1,11BIT,200,240,64",
         [](const Sheet& s) {
             EXPECT_EQ(s.Combo(1008)->currentText(), "CAN_0");
             EXPECT_EQ(s.Combo(1010)->currentText(), "125KBAUD");
             EXPECT_EQ(s.Combo(1013)->currentText(), "PCI");
             // The order matters for matching by a text's beginning: 123KBAUD stands before
             // 125KBAUD, so the row that passes just 12 ends up with 123KBAUD.
             EXPECT_EQ(Items(s.Combo(1010)), QStringList({"10KBAUD", "20KBAUD", "50KBAUD", "100KBAUD", "123KBAUD",
                                                          "125KBAUD", "250KBAUD", "500KBAUD"}));
             EXPECT_TRUE(qobject_cast<QCheckBox*>(s.Item(1063))->isChecked());
             EXPECT_EQ(qobject_cast<QLineEdit*>(s.Item(1066))->text(), "0");
             s.Shot("can_vqb3", "page1_parameter.png");
             // Alt+C brings up the page with the identifiers and Alt+P returns to the first one.
             // The visibility checks after each key prove that the page really changed.
             s.Key(Qt::Key_C, Qt::AltModifier);
             EXPECT_TRUE(s.Item(1061)->isVisible());
             EXPECT_TRUE(qobject_cast<QRadioButton*>(s.Item(1021))->isChecked());
             EXPECT_EQ(s.Edit(1023, 1080)->text(), "200");
             EXPECT_EQ(s.Edit(1025, 1082)->text(), "64");
             s.Shot("can_vqb3", "page3_pc_ids_protocol1.png");
             s.ClickTab(1);
             s.Shot("can_vqb3", "page3_pc_ids_protocol2.png");
             // The selected tab decides the protocol that is written. Leaving the second tab open
             // would give 0,11bit,280,0,3F, as the tab row of TypedKeysTable shows, instead of the
             // expected protocol 1.
             s.ClickTab(0);
             s.Key(Qt::Key_P, Qt::AltModifier);
             EXPECT_TRUE(s.Item(1008)->isVisible());
             // The fields still hold 200, 240 and 64, which are the defaults, so all three are
             // written empty. If just one differs, all three are written out, as in 200,240,640.
             s.Key(Qt::Key_Return);
         },
         "CAN_0", "125KBAUD,1,PCI,0ms|1,11bit,,,"},
        {"no bar: defaults for both halves", "CAN_1", "250KBAUD,0,PCI,3ms", kEnter, "CAN_1",
         "123KBAUD,1,PCI,0ms|1,11bit,,,"},
        {"bar first: defaults for both halves", "CAN_1", "|1,11bit,300,340,10", kEnter, "CAN_1",
         "123KBAUD,1,PCI,0ms|1,11bit,,,"},
        {"no card part: defaults", "CAN_1", "xyz|1,11bit,,,", kEnter, "CAN_1", "123KBAUD,1,PCI,0ms|1,11bit,,,"},
        {"a card part without a rate keeps its other fields", "CAN_1", "x,0,USB,5|1,11bit,,,", kEnter, "CAN_2",
         "123KBAUD,0,USB,5ms|1,11bit,,,"},
        {"no flag: 1", "CAN_0", "125KBAUD|1,11bit,,,",
         [](const Sheet& s) {
             // A flag that is missing altogether counts as 1. One that is present but empty counts
             // as 0, which the row "distance empty" covers with 125KBAUD,,PCI.
             EXPECT_TRUE(qobject_cast<QCheckBox*>(s.Item(1063))->isChecked());
             s.Key(Qt::Key_Return);
         },
         "CAN_0", "125KBAUD,1,PCI,0ms|1,11bit,,,"},
        {"flag 2 is not 1", "CAN_0", "125KBAUD,2,PCI,0ms|1,11bit,,,", kEnter, "CAN_0", "125KBAUD,0,PCI,0ms|1,11bit,,,"},
        {"a rate the list lacks (1000) is an item of its own", "CAN_0", "1000KBAUD,0,PCI,0ms|1,11bit,,,",
         [](const Sheet& s) {
             EXPECT_EQ(s.Combo(1010)->currentText(), "1000KBAUD");
             // Eight listed rates plus the one taken from the string. 100KBAUD does not match,
             // because the texts differ at the fourth character.
             EXPECT_EQ(s.Combo(1010)->count(), 9);
             s.Key(Qt::Key_Return);
         },
         "CAN_0", "1000KBAUD,0,PCI,0ms|1,11bit,,,"},
        {"a rate is chosen by its text's beginning: 0125 is none of the list's", "CAN_0",
         "0125KBAUD,0,PCI,0ms|1,11bit,,,",
         [](const Sheet& s) {
             // The comparison is by text, not by number: read as a number, 0125 would have
             // selected 125KBAUD.
             EXPECT_EQ(s.Combo(1010)->currentText(), "0125KBAUD");
             s.Key(Qt::Key_Return);
         },
         "CAN_0", "0125KBAUD,0,PCI,0ms|1,11bit,,,"},
        {"a rate is chosen by its text's beginning: 12 is 123KBAUD", "CAN_0", "12,0,PCI,0ms|1,11bit,,,", kEnter,
         "CAN_0", "123KBAUD,0,PCI,0ms|1,11bit,,,"},
        {"COM2 stays", "COM2", "125KBAUD,1,PCI,0ms|1,11bit,,,", kEnter, "COM2", "125KBAUD,1,PCI,0ms|1,11bit,,,"},
        {"CAN_7 becomes CAN_0", "CAN_7", "125KBAUD,0,PCI,0ms|1,11bit,,,", kEnter, "CAN_0",
         "125KBAUD,0,PCI,0ms|1,11bit,,,"},
        {"PCI with CAN_3", "CAN_3", "125KBAUD,1,PCI,0ms|1,11bit,,,", kEnter, "CAN_0", "125KBAUD,1,PCI,0ms|1,11bit,,,"},
        {"distance 12ms", "CAN_0", "125KBAUD,1,PCI,12ms|1,11bit,,,", kEnter, "CAN_0", "125KBAUD,1,PCI,12ms|1,11bit,,,"},
        {"distance abc", "CAN_0", "125KBAUD,1,PCI,abc|1,11bit,,,", kEnter, "CAN_0", "125KBAUD,1,PCI,0ms|1,11bit,,,"},
        {"distance empty", "CAN_0", "125KBAUD,,PCI,|1,11bit,,,", kEnter, "CAN_0", "125KBAUD,0,PCI,0ms|1,11bit,,,"},
        {"protocol 0", "CAN_0", "125KBAUD,1,PCI,0ms|0,11bit,280,0,3F",
         [](const Sheet& s) {
             s.Key(Qt::Key_C, Qt::AltModifier);
             // No tab is clicked here: the 0 after the bar is enough to open the sheet on the tab
             // that holds this field.
             EXPECT_TRUE(s.Item(1026, 1084)->isVisible());
             s.Key(Qt::Key_Return);
         },
         "CAN_0", "125KBAUD,1,PCI,0ms|0,11bit,280,0,3F"},
        {"protocol 7", "CAN_0", "125KBAUD,1,PCI,0ms|7,11bit,300,340,10", kEnter, "CAN_0",
         "125KBAUD,1,PCI,0ms|1,11bit,300,340,10"},
        {"protocol missing", "CAN_0", "125KBAUD,1,PCI,0ms|", kEnter, "CAN_0", "125KBAUD,1,PCI,0ms|1,11bit,,,"},
        {"29BIT", "CAN_0", "125KBAUD,1,PCI,0ms|1,29BIT,1FFFF,240,64", kEnter, "CAN_0",
         "125KBAUD,1,PCI,0ms|1,29bit,1FFFF,240,64"},
        {"width X", "CAN_0", "125KBAUD,1,PCI,0ms|1,X,300,340,10", kEnter, "CAN_0",
         "125KBAUD,1,PCI,0ms|1,29bit,300,340,10"},
        {"empty field skipped", "CAN_0", "125KBAUD,1,PCI,0ms|1,11bit,,240,64", kEnter, "CAN_0",
         "125KBAUD,1,PCI,0ms|1,11bit,240,64,64"},
        {"7FF0 in 11 bit", "CAN_0", "125KBAUD,1,PCI,0ms|1,11bit,7FF0,240,64", kEnter, "CAN_0",
         "125KBAUD,1,PCI,0ms|1,11bit,7FF,240,64"},
        {"master 0 fixes PC module", "CAN_0", "125KBAUD,1,PCI,0ms|0,11bit,280,0,5",
         [](const Sheet& s) {
             s.Key(Qt::Key_C, Qt::AltModifier);
             // With master 0 the PC module is not the user's choice: the 5 from the string is
             // replaced by 3F and the field is locked, yet its value is still written. With master
             // 4 the highest module is 3, so the 9 in the next row is lowered to 3.
             EXPECT_FALSE(s.Item(1027, 1085)->isEnabled());
             s.Key(Qt::Key_Return);
         },
         "CAN_0", "125KBAUD,1,PCI,0ms|0,11bit,280,0,3F"},
        {"master 4 limits PC module", "CAN_0", "125KBAUD,1,PCI,0ms|0,11bit,280,4,9", kEnter, "CAN_0",
         "125KBAUD,1,PCI,0ms|0,11bit,280,4,3"},
        {"max module 640 kept", "CAN_0", "125KBAUD,1,PCI,0ms|1,11bit,200,240,640", kEnter, "CAN_0",
         "125KBAUD,1,PCI,0ms|1,11bit,200,240,640"},
    };
    // The checks in the loop are EXPECTs, so a failing row does not stop the later ones, and the
    // trace names the row that failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = Select(c.slot, c.parameter, c.script);
        EXPECT_EQ(r.answer, 1);
        EXPECT_EQ(r.slot, c.slotOut);
        EXPECT_EQ(r.parameter, c.parameterOut);
    }
}

// The cases of the table that a user types: real key events into the house
// hex and number edits, the radio buttons, the defaults button by its access key.
TEST_F(SheetThroughClient, TypedKeysTable) {
    // Builds a script that types into one field and accepts. A pageLabel of 0 means a field on the
    // first page, found by its id alone; any other value first switches page with Alt+C and then
    // helps to find the edit. The inner lambda captures by copy because it runs after typeInto has
    // returned.
    auto typeInto = [](int id, int pageLabel, const char* text, const char* shown) {
        return [=](const Sheet& s) {
            if (pageLabel) s.Key(Qt::Key_C, Qt::AltModifier);
            QLineEdit* e = pageLabel ? s.Edit(id, pageLabel) : qobject_cast<QLineEdit*>(s.Item(id));
            ASSERT_NE(e, nullptr);
            s.Type(e, text);
            // shown differs from text where the field refuses keys: 7FF0 stays at 7FF, and abc
            // leaves the distance empty. In that last row the result keeps the 5ms passed in and
            // does not fall to 0ms.
            EXPECT_EQ(e->text(), shown);
            s.Key(Qt::Key_Return);
        };
    };
    struct Case {
        const char* name;
        const char* slot;
        const char* parameter;
        Script script;
        const char* slotOut;
        const char* parameterOut;
    } cases[] = {
        {"Send ID 7FF0 in 11 bit", "CAN_0", "125KBAUD,1,PCI,0ms|1,11bit,200,240,64",
         typeInto(1023, 1080, "7FF0", "7FF"), "CAN_0", "125KBAUD,1,PCI,0ms|1,11bit,7FF,240,64"},
        {"Send ID 1FFFF after the 29-bit radio", "CAN_0", "125KBAUD,1,PCI,0ms|1,11bit,200,240,64",
         [](const Sheet& s) {
             s.Key(Qt::Key_C, Qt::AltModifier);
             // The width has to change before the ID is typed: 7FF is the largest 11-bit value,
             // and 1FFFF needs 17 bits.
             s.Click(s.Item(1022));
             s.Type(s.Edit(1023, 1080), "1FFFF");
             EXPECT_EQ(s.Edit(1023, 1080)->text(), "1FFFF");
             s.Key(Qt::Key_Return);
         },
         "CAN_0", "125KBAUD,1,PCI,0ms|1,29bit,1FFFF,240,64"},
        {"Max. Module typed", "CAN_0", "125KBAUD,1,PCI,0ms|1,11bit,200,240,64", typeInto(1025, 1082, "12", "12"),
         "CAN_0", "125KBAUD,1,PCI,0ms|1,11bit,200,240,12"},
        {"distance 12", "CAN_0", "125KBAUD,1,PCI,0ms|1,11bit,,,", typeInto(1066, 0, "12", "12"), "CAN_0",
         "125KBAUD,1,PCI,12ms|1,11bit,,,"},
        {"distance abc", "CAN_0", "125KBAUD,1,PCI,5ms|1,11bit,,,", typeInto(1066, 0, "abc", ""), "CAN_0",
         "125KBAUD,1,PCI,5ms|1,11bit,,,"},
        {"distance 255", "CAN_0", "125KBAUD,1,PCI,0ms|1,11bit,,,", typeInto(1066, 0, "255", "255"), "CAN_0",
         "125KBAUD,1,PCI,255ms|1,11bit,,,"},
        {"Interm. Master 0 fixes the PC module", "CAN_0", "125KBAUD,1,PCI,0ms|0,11bit,280,4,3",
         [](const Sheet& s) {
             s.Key(Qt::Key_C, Qt::AltModifier);
             s.Type(s.Edit(1026, 1084), "0");
             // The dependent field follows while the user types, before the sheet is accepted: 3
             // becomes 3F as soon as the master is 0.
             EXPECT_EQ(s.Edit(1027, 1085)->text(), "3F");
             EXPECT_FALSE(s.Edit(1027, 1085)->isEnabled());
             s.Key(Qt::Key_Return);
         },
         "CAN_0", "125KBAUD,1,PCI,0ms|0,11bit,280,0,3F"},
        {"Interm. Master 4 with PC module 9", "CAN_0", "125KBAUD,1,PCI,0ms|0,11bit,280,10,9",
         [](const Sheet& s) {
             s.Key(Qt::Key_C, Qt::AltModifier);
             s.Type(s.Edit(1026, 1084), "4");
             // 9 was valid below master 10, but master 4 allows 3 at most. The field stays
             // enabled, since only master 0 locks it.
             EXPECT_EQ(s.Edit(1027, 1085)->text(), "3");
             EXPECT_TRUE(s.Edit(1027, 1085)->isEnabled());
             s.Key(Qt::Key_Return);
         },
         "CAN_0", "125KBAUD,1,PCI,0ms|0,11bit,280,4,3"},
        {"protocol 2.0 by its tab", "CAN_0", "125KBAUD,1,PCI,0ms|1,11bit,300,340,10",
         [](const Sheet& s) {
             s.Key(Qt::Key_C, Qt::AltModifier);
             // Changing the tab does not carry the identifiers over: 300,340,10 belong to protocol
             // 1, and the result holds 280,0,3F.
             s.ClickTab(1);
             s.Key(Qt::Key_Return);
         },
         "CAN_0", "125KBAUD,1,PCI,0ms|0,11bit,280,0,3F"},
        {"Standardparameter by Alt+T", "CAN_1", "250KBAUD,0,PCMCIA,9ms|1,11bit,300,340,10",
         [](const Sheet& s) {
             // The button resets the first page only: slot, rate, flag, card and distance return
             // to their defaults, while 300,340,10 on the other page survive.
             s.Key(Qt::Key_T, Qt::AltModifier);
             // A button's access key clicks it when its press animation ends.
             EXPECT_TRUE(QTest::qWaitFor([&] { return s.Combo(1010)->currentText() == "123KBAUD"; }));
             // Return must wait for the reset to show, or the sheet could be accepted with the old
             // 250KBAUD.
             s.Key(Qt::Key_Return);
         },
         "CAN_0", "123KBAUD,1,PCI,0ms|1,11bit,300,340,10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = Select(c.slot, c.parameter, c.script);
        EXPECT_EQ(r.answer, 1);
        EXPECT_EQ(r.slot, c.slotOut);
        EXPECT_EQ(r.parameter, c.parameterOut);
    }
}

// An answer of 0 means that slot and parameter are exactly as the caller passed them, whether the
// user pressed Escape or the result was too long.
TEST_F(SheetThroughClient, CancelledOrTooLongLeavesTheBuffers) {
    Result r = Select("CAN_1", "125KBAUD,1,PCI,0ms|1,11bit,300,340,10", [](const Sheet& s) { s.Key(Qt::Key_Escape); });
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.slot, "CAN_1");
    EXPECT_EQ(r.parameter, "125KBAUD,1,PCI,0ms|1,11bit,300,340,10");

    // A result that does not fit the caller's 30 bytes: cancelled, nothing cut.
    r = Select(
        "CAN_1", "125KBAUD,1,PCI,0ms|1,11bit,,,",
        [](const Sheet& s) {
            s.Key(Qt::Key_C, Qt::AltModifier);
            // The input has 29 characters and just fits 30 bytes with its terminator. An ID of 7F
            // is not the default, so the identifiers are written out as 7F,240,64 and the string
            // grows to 36 characters.
            s.Type(s.Edit(1023, 1080), "7F");
            s.Key(Qt::Key_Return);
        },
        30);
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.slot, "CAN_1");
    EXPECT_EQ(r.parameter, "125KBAUD,1,PCI,0ms|1,11bit,,,");
}

TEST_F(SheetThroughClient, HeldCeDeviceMutexGives125kBaud) {
    // Another process holds the mutex while the sheet runs.
    int held[2], release[2];
    // Two pipes order the processes: held tells the parent that the mutex exists, release tells
    // the child when it may end. Both must be made before fork so that the child inherits them.
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // The child must drop its own copy of the write end, or its read on release would never
        // see end of file.
        close(release[1]);
        tdx::NamedMutex mutex;
        char c = mutex.Create("WindowsCEDevice", true) ? 'y' : 'n';
        // After reporting, the child blocks here and keeps the mutex. The parent never writes to
        // release; closing it makes read return 0, which counts as success.
        if (write(held[1], &c, 1) != 1 || read(release[0], &c, 1) < 0) _exit(1);
        // _exit skips the exit handlers and static destructors that the child copied from the test
        // program, Qt's included.
        _exit(0);
    }
    char answer = 0;
    // Waits for the child's byte, so the sheet cannot open before the mutex is held.
    ASSERT_EQ(read(held[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    // Ends the child on every way out of the test from here on. The close has to come before
    // waitpid, because the child exits only once the pipe is closed.
    struct Release {
        int fd;
        pid_t pid;
        ~Release() {
            close(fd);
            waitpid(pid, nullptr, 0);
        }
    } releaseHolder{release[1], holder};
    // release[1] is left open on purpose: closing it now would let the child go before the sheet
    // has run.
    close(held[0]);
    close(held[1]);
    close(release[0]);
    Result r = Select("CAN_0", "xyz", [](const Sheet& s) {
        // While the mutex is held the list has seven rates, spelled kBaud and without 123. As xyz
        // has no bar, both halves take defaults, and the default rate is 125kBaud here instead of
        // 123KBAUD.
        EXPECT_EQ(Items(s.Combo(1010)),
                  QStringList({"10kBaud", "20kBaud", "50kBaud", "100kBaud", "125kBaud", "250kBaud", "500kBaud"}));
        s.Key(Qt::Key_Return);
    });
    EXPECT_EQ(r.answer, 1);
    EXPECT_EQ(r.parameter, "125kBaud,1,PCI,0ms|1,11bit,,,");
}
