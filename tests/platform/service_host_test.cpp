/*
 * Checks parsing of the service command-line switches and the systemd unit text written when the
 * program is installed. A switch counts only after a dash or slash, matched whole and in any
 * letter case; without install or uninstall the command stays Run, and silent is read on its own.
 */
#include <gtest/gtest.h>

#include "platform/service_host.h"

namespace sorvane {
namespace {

struct SwitchCase {
    std::vector<std::string> args;
    TServiceCommand command;
    bool silent;
};

class SwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTest, RecognisesSwitchesAfterDashOrSlashInAnyCase) {
    const TServiceSwitches s = ParseServiceSwitches(GetParam().args);
    EXPECT_EQ(s.command, GetParam().command);
    EXPECT_EQ(s.silent, GetParam().silent);
}

// "install" with no prefix and "-installx" both fall back to Run; "-silent" alone sets silent but
// keeps Run.
INSTANTIATE_TEST_SUITE_P(Cases, SwitchTest,
                         ::testing::Values(SwitchCase{{}, TServiceCommand::Run, false},
                                           SwitchCase{{"-install"}, TServiceCommand::Install, false},
                                           SwitchCase{{"/INSTALL", "/silent"}, TServiceCommand::Install, true},
                                           SwitchCase{{"-UnInstall", "-Silent"}, TServiceCommand::Uninstall, true},
                                           SwitchCase{{"install"}, TServiceCommand::Run, false},
                                           SwitchCase{{"-installx"}, TServiceCommand::Run, false},
                                           SwitchCase{{"-silent"}, TServiceCommand::Run, true}));

TEST(SystemdUnitTest, NamesTheProgramAndStartsAutomatically) {
    const std::string unit = BuildSystemdUnit({"SorvaneServerService", "Sorvane Server"}, "/opt/s/SorvaneServer");
    EXPECT_NE(unit.find("Description=Sorvane Server\n"), std::string::npos);
    // With Type=notify systemd waits for the program to report that it is ready.
    EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
    EXPECT_NE(unit.find("ExecStart=/opt/s/SorvaneServer\n"), std::string::npos);
    EXPECT_NE(unit.find("WantedBy=multi-user.target\n"), std::string::npos);
}

TEST(SystemdUnitTest, QuotesAPathWithABlank) {
    const std::string unit = BuildSystemdUnit({"S", "S"}, "/opt/my server/SorvaneServer");
    // The whole path is quoted so systemd reads the blank as part of one argument.
    EXPECT_NE(unit.find("ExecStart=\"/opt/my server/SorvaneServer\"\n"), std::string::npos);
}

}  // namespace
}  // namespace sorvane
