// Every driver sheet and device dialog, opened through the client library on
// the parameter strings the README, the docs and the tests use and on every
// rate and form its driver accepts, and closed with OK at once: what comes
// back is what was given (in the sheet's own form where the driver reads both
// alike: "0ms" for "0", "11bit" for "11BIT", ",,," for the default identifiers;
// CAN_VQB2's page reads its width as a button index, so "11BIT" comes back "-1").
#include <gtest/gtest.h>

#include <QLineEdit>
#include <string>
#include <vector>

#include <driverx/ui/choices.h>
#include <sheet_robot.h>

using sheet_robot::kEnter;
using sheet_robot::Result;

namespace {

// The two expected values default to empty, so a row of three strings expects its input back, and
// a row of five with "" in fourth place expects the slot unchanged and only the parameter
// rewritten.
struct Row {
    Row(std::string d, std::string s, std::string p, std::string so = {}, std::string po = {})
        : driver(std::move(d)),
          slot(std::move(s)),
          parameter(std::move(p)),
          slotOut(std::move(so)),
          parameterOut(std::move(po)) {}
    std::string driver, slot, parameter;
    // Check reads empty as "same as the input", so a row cannot ask for an empty result from a
    // non-empty input. The ethernet row with "" as its parameter works because its input is empty
    // too.
    std::string slotOut, parameterOut; // empty: as given
};

// The tests share one install tree, held in a static member, and only read from it. Driver tests
// build rows and hand them to Check; the device dialogs use another entry point and do their own
// comparing.
class RoundTrip : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. Every library the tests below name is put in
    // the tree here, drivers under DRIVER and device dialogs under DEVICE, so a test for a further
    // library starts with an entry in these lists.
    static void SetUpTestSuite() {
        sheet_robot::App("roundtrip_tests");
        tree_ = new sheet_robot::InstallTree("CAN_VQB3.so");
        for (const char* driver : {"CAN_VQB2.so", "rs232.so", "ethernet.so"}) tree_->Add("DRIVER", driver);
        for (const char* device : {"wrex_QZ1.so", "CAN_KRAX.so"}) tree_->Add("DEVICE", device);
    }
    // SetUpTestSuite makes a new tree if the suite runs again in the same process, as with
    // --gtest_repeat; until then the static pointer is null rather than stale.
    static void TearDownTestSuite() {
        delete tree_;
        tree_ = nullptr;
    }
    // Uses EXPECT throughout, so one row that differs does not keep the rows after it from being
    // tried.
    static void Check(const std::vector<Row>& rows) {
        for (const Row& r : rows) {
            // All rows fail at the same source lines; the trace is what tells which driver, slot
            // and parameter was open.
            SCOPED_TRACE(r.driver + " " + r.slot + " " + r.parameter);
            const Result out = sheet_robot::Select(r.driver.c_str(), r.slot.c_str(), r.parameter.c_str(), kEnter);
            EXPECT_EQ(out.answer, 1);
            EXPECT_EQ(out.slot, r.slotOut.empty() ? r.slot : r.slotOut);
            EXPECT_EQ(out.parameter, r.parameterOut.empty() ? r.parameter : r.parameterOut);
        }
    }
    static inline sheet_robot::InstallTree* tree_ = nullptr;
};

// The identifiers collapse to ",,," only when all three are the defaults 200,240,64: "200,240,3"
// differs in the last number alone and stays whole. The short form "125KBAUD|1,11BIT" comes back
// filled out to "125KBAUD,1,PCI,0ms|1,11bit,,,". Rows of three strings are already in the sheet's
// form and must return character for character.
TEST_F(RoundTrip, CanVqb3) {
    std::vector<Row> rows = {
        {"CAN_VQB3", "CAN_0", "1000KBAUD,0,PCI,0|1,11BIT,200,240,64", "", "1000KBAUD,0,PCI,0ms|1,11bit,,,"},
        {"CAN_VQB3", "CAN_1", "20KBAUD,0,PCI,0|1,11BIT,200,240,64", "", "20KBAUD,0,PCI,0ms|1,11bit,,,"},
        {"CAN_VQB3", "CAN_0", "500KBAUD,0,PCI,0|1,11BIT,200,240,64", "", "500KBAUD,0,PCI,0ms|1,11bit,,,"},
        {"CAN_VQB3", "CAN_2", "500KBAUD,0,USB,0|1,11BIT,100,180,16", "", "500KBAUD,0,USB,0ms|1,11bit,100,180,16"},
        {"CAN_VQB3", "CAN_0", "1000KBAUD,0,PCI,0|0,11BIT,280,8,7", "", "1000KBAUD,0,PCI,0ms|0,11bit,280,8,7"},
        {"CAN_VQB3", "CAN_0", "1000KBAUD,0,PCI,0|0,11BIT,280,0,3F", "", "1000KBAUD,0,PCI,0ms|0,11bit,280,0,3F"},
        {"CAN_VQB3", "CAN_0", "1000KBAUD,0,PCI,0|1,11BIT,200,240,999", "", "1000KBAUD,0,PCI,0ms|1,11bit,200,240,999"},
        {"CAN_VQB3", "CAN_0", "125KBAUD|1,11BIT", "", "125KBAUD,1,PCI,0ms|1,11bit,,,"},
        {"CAN_VQB3", "CAN_0", "250KBAUD|1,11BIT", "", "250KBAUD,1,PCI,0ms|1,11bit,,,"},
        {"CAN_VQB3", "CAN_0", "125KBAUD|1,11BIT,200,240,3", "", "125KBAUD,1,PCI,0ms|1,11bit,200,240,3"},
        {"CAN_VQB3", "CAN_0", "125KBAUD,1,PCI,0ms|1,11bit,,,"},
        {"CAN_VQB3", "CAN_0", "125KBAUD,1,PCI,5ms|1,11bit,,,"},
        {"CAN_VQB3", "CAN_0", "125KBAUD,1,PCI,0ms|0,11bit,280,4,3"},
        {"CAN_VQB3", "CAN_0", "125KBAUD,1,PCI,0ms|1,29bit,1FFFF,240,64"},
        {"CAN_VQB3", "CAN_0", "125KBAUD,1,PCI,0ms|1,11bit,300,340,10"},
        {"CAN_VQB3", "CAN_1", "125KBAUD,0,PCMCIA,0ms|1,11bit,,,"},
        {"CAN_VQB3", "CAN_3", "125KBAUD,0,Centronics,0ms|1,11bit,,,"},
        {"CAN_VQB3", "CAN_0", "777KBAUD,0,PCI,0ms|1,11bit,,,"},
    };
    // The rates come from the list in choices.h, so a rate added there is tried here without a
    // change to this test.
    for (int rate : drvx::ui::CanRates())
        rows.push_back({"CAN_VQB3", "CAN_0", std::to_string(rate) + "KBAUD,1,PCI,0ms|1,11bit,,,"});
    Check(rows);
}

// Here the width field is expected back exactly as written, "11BIT" as well as "0" or "1", where
// the CAN_VQB3 rows expect lower case. The default identifiers collapse in the same way:
// "1,0,200,240,64" becomes "1,0,,,", while "200,240,4" is kept.
TEST_F(RoundTrip, CanVqb2) {
    std::vector<Row> rows = {
        {"CAN_VQB2", "CAN_0", "300,125kBaud,1,20ms|1,11BIT,200,240,64", "", "300,125kBaud,1,20ms|1,11BIT,,,"},
        {"CAN_VQB2", "CAN_1", "300,125kBaud,0,0ms|1,11BIT,200,240,64", "", "300,125kBaud,0,0ms|1,11BIT,,,"},
        {"CAN_VQB2", "CAN_0", "300,1000kBaud,0,0ms|1,11BIT,200,240,64", "", "300,1000kBaud,0,0ms|1,11BIT,,,"},
        {"CAN_VQB2", "CAN_0", "300,250kBaud,1,20ms|1,11BIT,200,240,64", "", "300,250kBaud,1,20ms|1,11BIT,,,"},
        {"CAN_VQB2", "CAN_0", "300,125kBaud,0,0ms|1,11BIT,200,240,4", "", "300,125kBaud,0,0ms|1,11BIT,200,240,4"},
        {"CAN_VQB2", "CAN_2", "300,125kBaud,1,20ms|1,0,200,240,64", "", "300,125kBaud,1,20ms|1,0,,,"},
        {"CAN_VQB2", "CAN_1", "300,125kBaud,1,0ms|1,0,,,"},
        {"CAN_VQB2", "CAN_0", "300,125kBaud,1,20ms|0,1,1FFFF,0,3F"},
        {"CAN_VQB2", "CAN_0", "2A0,500kBaud,0,12ms|1,0,300,340,10"},
        {"CAN_VQB2", "CAN_0", "300,777kBaud,0,0ms|1,0,,,"},
    };
    for (int rate : drvx::ui::CanRates())
        rows.push_back({"CAN_VQB2", "CAN_0", "300," + std::to_string(rate) + "kBaud,1,0ms|1,0,,,"});
    Check(rows);
}

// Parity names are matched without regard to case and come back in the sheet's spelling: "marke"
// as "Marke", "GERADE" as "gerade". One row shows both rewrites at once: "GERADE,1|1|M12" returns
// "gerade,1|1|M63". The TAPI rows have nothing before the first comma and carry a fourth value at
// the end.
TEST_F(RoundTrip, Rs232) {
    std::vector<Row> rows = {
        {"rs232", "COM_1", "38400Baud,8Bits,1Bits,keine,0|0|M0"},
        {"rs232", "COM_1", "9600Baud,8Bits,1Bits,keine,0|0|M0"},
        {"rs232", "COM_2", "115200Baud,8Bits,1Bits,keine,0|0|M0"},
        {"rs232", "COM_1", "38400Baud,8Bits,1Bits,keine,1|0|M63"},
        // Routing forces module 63.
        {"rs232", "COM_1", "9600Baud,8Bits,1Bits,keine,1|0|M5", "", "9600Baud,8Bits,1Bits,keine,1|0|M63"},
        {"rs232", "COM_1", "9600Baud,7Bits,2Bits,gerade,1|1|M5", "", "9600Baud,7Bits,2Bits,gerade,1|1|M63"},
        {"rs232", "COM_1", "9600Baud,8Bits,1Bits,Marke,0|0|M1"},
        {"rs232", "COM_1", "19200Baud,8Bits,1Bits,ungerade,0|1|M4"},
        {"rs232", "COM_1", "9600Baud,6Bits,1.5Bits,ungerade,0|0|M0"},
        {"rs232", "COM_2", "19200Baud,7Bits,2Bits,gerade,1|0|M5", "", "19200Baud,7Bits,2Bits,gerade,1|0|M63"},
        {"rs232", "COM_1", "57600Baud,5Bits,1Bits,marke,0|0|M0", "", "57600Baud,5Bits,1Bits,Marke,0|0|M0"},
        {"rs232", "COM_1", "115200Baud,8Bits,1Bits,GERADE,1|1|M12", "", "115200Baud,8Bits,1Bits,gerade,1|1|M63"},
        {"rs232", "COM_1", "12345Baud,8Bits,1Bits,keine,0|0|M0"},
        {"rs232", "TAPI", ",0|0|M0|500"},
        {"rs232", "TAPI", ",0|0|M0|250"},
        {"rs232", "TAPI", ",0|0|M0|100"},
        {"rs232", "TAPI", ",0|0|M0|5000"},
        {"rs232", "TAPI", ",1|1|M63|500"},
    };
    // Each loop from here on varies one field and holds the others fixed, so a failure points at
    // that field. That makes 30 dialogs, where every combination would be 2880.
    for (const char* baud : {"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000",
                             "57600", "115200", "128000", "256000"})
        rows.push_back({"rs232", "COM_1", std::string(baud) + "Baud,8Bits,1Bits,keine,0|0|M0"});
    // The std::string around the first literal is needed: a literal plus a const char* would add
    // two pointers, which does not compile.
    for (const char* bits : {"5Bits", "6Bits", "7Bits", "8Bits"})
        rows.push_back({"rs232", "COM_1", std::string("9600Baud,") + bits + ",1Bits,keine,0|0|M0"});
    for (const char* stop : {"1Bits", "1.5Bits", "2Bits"})
        rows.push_back({"rs232", "COM_1", std::string("9600Baud,8Bits,") + stop + ",keine,0|0|M0"});
    for (const char* parity : {"gerade", "Marke", "keine", "ungerade"})
        rows.push_back({"rs232", "COM_1", std::string("9600Baud,8Bits,1Bits,") + parity + ",0|0|M0"});
    for (const char* port : {"COM_1", "COM_2", "COM_3", "COM_4"})
        rows.push_back({"rs232", port, "38400Baud,8Bits,1Bits,keine,0|0|M0"});
    Check(rows);
}

// The slot is the IPv4 address as one hexadecimal number with its first byte lowest and the
// leading zero dropped. For <201A8C0> the bytes from the low end are C0, A8, 01, 02, which is
// 192.168.1.2. Slot and parameter of a row must therefore name the same address.
TEST_F(RoundTrip, Ethernet) {
    Check({
        {"ethernet", "LocalHost", ""},
        {"ethernet", "<201A8C0>", "192.168.1.2"},
        {"ethernet", "<200007F>", "127.0.0.2"},
        {"ethernet", "<300007F>", "127.0.0.3"},
    });
}

// The device selection dialogs: node and device parameter come back as given.
TEST_F(RoundTrip, DeviceDialogs) {
    // These rows do not fit Row and Check: the library is passed to Tellmar_SelectDeviceParameter,
    // and nothing is expected to be rewritten.
    struct Device {
        const char* lib;
        const char* node;
        const char* para;
    } rows[] = {
        {"CAN_KRAX", "M3", ";"},           {"CAN_KRAX", "M0", "/tmp/none.map;/tmp"},
        {"CAN_KRAX", "M63", ";"},          {"wrex_QZ1", "N012", "a.m66;proj;10.0.0.2"},
        {"wrex_QZ1", "N000", ";;0.0.0.0"}, {"wrex_QZ1", "N999", "a.m66;proj;192.168.1.20"},
    };
    for (const Device& d : rows) {
        SCOPED_TRACE(std::string(d.lib) + " " + d.node + " " + d.para);
        // The same two buffers carry the given values in and the dialog's values out, so they must
        // be writable copies; their full sizes go along with them as the room for the result.
        char node[20];
        char para[256];
        snprintf(node, sizeof node, "%s", d.node);
        snprintf(para, sizeof para, "%s", d.para);
        // The lambda holds the buffers by reference, so they have to live until Drive has
        // returned.
        const int32_t answer = sheet_robot::Drive(
            [&] {
                return Tellmar_SelectDeviceParameter(nullptr, 0, "", "", d.lib, node, int32_t(sizeof node), para,
                                                     int32_t(sizeof para));
            },
            kEnter);
        EXPECT_EQ(answer, 1);
        EXPECT_STREQ(node, d.node);
        EXPECT_STREQ(para, d.para);
    }
}

} // namespace
