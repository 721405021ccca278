#include <gtest/gtest.h>

#include "outbound/node_name.h"
#include "platform/error.h"

namespace {

TEST(HexWord, FourUpperCaseDigits) {
  const std::pair<std::uint16_t, const char*> cases[] = {
      {0, "0000"}, {236, "00EC"}, {100, "0064"}, {4095, "0FFF"}, {0xABCD, "ABCD"}, {65535, "FFFF"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(HexWord(value), text);
}

TEST(RemoveChars, KeepsTheOthersInOrder) {
  EXPECT_EQ(RemoveChars("2:236/1x00@fido", "x@fido"), "2:236/100");
  EXPECT_EQ(RemoveChars("", "abc"), "");
  EXPECT_EQ(RemoveChars("abc", ""), "abc");
}

class NodeNames : public ::testing::Test {
 protected:
  NodeNames() {
    config.OutboundDir = "/FIDO/OUTBOUND";
    config.OurZone = 2;
  }
  TConfiguration config;
};

TEST_F(NodeNames, BasePathsOfNodesPointsAndZones) {
  struct Case {
    std::uint16_t our_zone;
    const char* address;
    const char* path;
  } cases[] = {
      {2, "2:236/100.0", "/FIDO/OUTBOUND/00EC0064"},
      {2, "2:236/100.5", "/FIDO/OUTBOUND/00EC0064.PNT/00000005"},
      {2, "1:105/42.0", "/FIDO/OUTBOUND.001/0069002A"},
      {2, "3:633/260.12@othernet", "/FIDO/OUTBOUND.003/02790104.PNT/0000000C"},
      {2, "236/100", "/FIDO/OUTBOUND/00EC0064"},
      {2, "2:236/100.0@fidonet", "/FIDO/OUTBOUND/00EC0064"},
      {2, "2:236/100", "/FIDO/OUTBOUND/00EC0064"},
      {0, "2:236/100.0", "/FIDO/OUTBOUND.002/00EC0064"},
      {2, "21:1/1", "/FIDO/OUTBOUND.015/00010001"},
      {2, "4095:1/1", "/FIDO/OUTBOUND.FFF/00010001"},
      {2, "4096:1/1", "/FIDO/OUTBOUND.000/00010001"},
      {2, "4097:1/1", "/FIDO/OUTBOUND.000/00010001"},
      {2, "65535:1/1", "/FIDO/OUTBOUND.000/00010001"},
      {2, "0:1/1", "/FIDO/OUTBOUND.000/00010001"},
      {5000, "5000:1/1", "/FIDO/OUTBOUND.000/00010001"},  // clamped before the home-zone test
      {2, "2:236/1x00", "/FIDO/OUTBOUND/00EC0064"},
      {2, "2:100", "/FIDO/OUTBOUND/00000064"},
      {2, "@fidonet", ""},
      {2, "", ""},
  };
  for (const Case& c : cases) {
    config.OurZone = c.our_zone;
    EXPECT_EQ(NodeToFileName(config, c.address), c.path) << c.address;
  }
}

TEST_F(NodeNames, RootOutboundKeepsItsSeparator) {
  config.OutboundDir = "/";
  EXPECT_EQ(NodeToFileName(config, "2:236/100.0"), "//00EC0064");
}

TEST_F(NodeNames, UnreadableNumbersEndTheRunNamingTheAddress) {
  // A number above 65535 would name another node's outbound if it wrapped.
  const char* cases[] = {"2:236/.1", "2:236/100.5.6", "1:2:3/4", "2:236/99999999999", "2:236/2147483648", ":236/1",
                         "2:/1", "2:236/1.", "abc", "2:70000/1", "2:236/65536", "2:236/1.65536", "65536:1/1"};
  for (const char* address : cases) {
    try {
      NodeToFileName(config, address);
      ADD_FAILURE() << address << " was accepted";
    } catch (const BraxolinError& error) {
      EXPECT_NE(std::string(error.what()).find(std::string("address ") + address + ":"), std::string::npos)
          << error.what();
    }
  }
  EXPECT_EQ(NodeToFileName(config, "2:236/65535"), "/FIDO/OUTBOUND/00ECFFFF");
  EXPECT_EQ(NodeToFileName(config, "2:65535/1.65535"), "/FIDO/OUTBOUND/FFFF0001.PNT/0000FFFF");
  EXPECT_EQ(NodeToFileName(config, "2:236/0000000000100"), "/FIDO/OUTBOUND/00EC0064");
}

}  // namespace
