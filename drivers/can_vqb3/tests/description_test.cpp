// CAN_VQB3's description on the frame: the title of its progress windows.
#include <gtest/gtest.h>

#include <can_vqb3/description.h>
#include <driverx/att_check.h>

TEST(Description, TitleOfTheAttributeFileAndProgramWindows) {
    drvx::SetDescription(&can_vqb3::Description());
    EXPECT_EQ(drvx::DriverTitle(), "CAN_VQB3.DLL V2.80.0");
    EXPECT_EQ(drvx::AttProgressTitle({}), "CAN_VQB3.DLL V2.80.0");
    drvx::SetDescription(nullptr);
}
