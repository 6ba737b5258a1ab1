/*
 * Checks that field masks turn into PBM bytes and back without loss. EncodePbm is held to exact
 * bytes, then DecodePbm has to undo it for random masks of several sizes. Hand-written files
 * follow in two tables: the good ones are compared with a mask drawn as text, the bad ones have to
 * end in a PbmError whose message contains a given fragment. The tests share no state, so their
 * order does not matter.
 */
#include "sweep/PbmFile.h"

#include "../analysis/DrawnField.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// The sizes count as well as the cells: a 2 by 3 and a 3 by 2 mask can hold the same sequence of
// cells.
bool Same(const FieldMask& a, const FieldMask& b) {
  return a.columns == b.columns && a.rows == b.rows && a.cells == b.cells;
}

TEST(Pbm, EncodesPackedRowsMostSignificantBitFirst) {
  const FieldMask field = DrawnField({"#........#", "..#.......", "##########"});
  // Ten columns take two bytes a row: the first row is 10000000 01, padded with zeros to 80 40.
  // The length, 8 bytes of header and 6 of pixels, is given because the raster holds a zero byte,
  // at which a plain C string would end.
  EXPECT_EQ(EncodePbm(field), std::string("P4\n10 3\n\x80\x40\x20\x00\xff\xc0", 14));
  EXPECT_EQ(EncodePbm(DrawnField({"#"}), "seed 42\nthreshold 7"),
            std::string("P4\n# seed 42\n# threshold 7\n1 1\n\x80"));
}

class PbmRoundTrip : public ::testing::TestWithParam<std::pair<std::int32_t, std::int32_t>> {};

TEST_P(PbmRoundTrip, GivesTheSameMask) {
  const auto [columns, rows] = GetParam();
  // The size seeds the generator, so a size that fails does so with the same mask on the next run;
  // 9 by 3 gives the seed 71274.
  std::mt19937 random(static_cast<unsigned>(columns * 7919 + rows));
  FieldMask field{columns, rows, {}};
  for (std::int32_t i = 0; i < columns * rows; ++i)
    field.cells.push_back(static_cast<std::uint8_t>(random() & 1));
  EXPECT_TRUE(Same(DecodePbm(EncodePbm(field, "a comment")), field));
}

// The widths lie on and around byte boundaries: 8 fills its byte, 9 and 97 leave seven padding
// bits in a row's last byte, 135 leaves one.
INSTANTIATE_TEST_SUITE_P(Sizes, PbmRoundTrip,
                         ::testing::Values(std::pair{1, 1}, std::pair{8, 1}, std::pair{9, 3},
                                           std::pair{1, 17}, std::pair{135, 135}, std::pair{97, 61}));

struct GoodFile {
  const char* name;
  std::string bytes;
  std::vector<std::string> mask;
};

std::ostream& operator<<(std::ostream& out, const GoodFile& c) { return out << c.name; }

class DecodesGoodPbmFiles : public ::testing::TestWithParam<GoodFile> {};

TEST_P(DecodesGoodPbmFiles, AsTheMaskTheyShow) {
  EXPECT_TRUE(Same(DecodePbm(GetParam().bytes), DrawnField(GetParam().mask)));
}

// In a binary file one whitespace character after the height ends the header, so a '#' right
// behind it is the pixel byte 0x23, 00100011, and no comment.
INSTANTIATE_TEST_SUITE_P(
    Files, DecodesGoodPbmFiles,
    ::testing::Values(
        GoodFile{"plain", "P1\n3 2\n1 0 1\n0 1 0\n", {"#.#", ".#."}},
        GoodFile{"plain without spaces", "P1 3 2 101010", {"#.#", ".#."}},
        GoodFile{"plain with comments everywhere",
                 "P1\n# made by hand\n3 # width\n2\n1 0 # a note\n1\n0 0 1\n",
                 {"#.#", "..#"}},
        GoodFile{"plain with CR LF", "P1\r\n2 2\r\n1 1\r\n0 1\r\n", {"##", ".#"}},
        GoodFile{"binary", std::string("P4\n10 2\n\x80\x40\x01\xff", 12), {"#........#", ".......###"}},
        GoodFile{"binary with a comment and tabs", std::string("P4\t# comment\n\t3\t1\t\xa0"), {"#.#"}},
        // The padding bits of a row are not pixels.
        GoodFile{"binary with padding set", std::string("P4 3 1\n\xff"), {"###"}},
        GoodFile{"binary with a final newline", std::string("P4 8 1\n\x81\n"), {"#......#"}},
        GoodFile{"binary pixel that looks like a comment", std::string("P4 8 1\n#"), {"..#...##"}}),
    [](const ::testing::TestParamInfo<GoodFile>& test) {
      // GoogleTest takes letters, digits and underscores in a parameterized test's name, so the
      // spaces of the table's names have to go.
      std::string name = test.param.name;
      for (char& c : name)
        if (c == ' ') c = '_';
      return name;
    });

struct BadFile {
  const char* name;
  std::string bytes;
  std::string fragment;
};

std::ostream& operator<<(std::ostream& out, const BadFile& c) { return out << c.name; }

class RefusesBadPbmFiles : public ::testing::TestWithParam<BadFile> {};

TEST_P(RefusesBadPbmFiles, WithAReason) {
  try {
    DecodePbm(GetParam().bytes);
    ADD_FAILURE() << "accepted";
  } catch (const PbmError& error) {
    // Another type of exception is not caught here and fails the test; the fragment tells one
    // reason for refusal from another.
    EXPECT_NE(std::string(error.what()).find(GetParam().fragment), std::string::npos) << error.what();
  }
}

// The counts in the messages can be worked out from the bytes. A row 9 pixels wide takes 2 bytes,
// so two rows need 4. A field of 65536 by 65536 has 4294967296 pixels, one more than 32 bits can
// hold, and 536870912 packed bytes. In the plain file the newline after the height counts among
// the 5 bytes left. Offsets start at 0: with 7 bytes of header and one of pixels, the garbage
// begins at byte 8.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusesBadPbmFiles,
    ::testing::Values(BadFile{"empty", "", "does not start with P1 or P4"},
                      BadFile{"png", "\x89PNG\r\n\x1a\n", "does not start with P1 or P4"},
                      BadFile{"greymap", "P2\n2 2\n255\n", "P2 is not a bitmap"},
                      BadFile{"magic only", "P4", "truncated: the header ends before the width"},
                      BadFile{"no height", "P1 3 ", "truncated: the header ends before the height"},
                      BadFile{"negative width", "P1 -3 2\n", "the width is not a number"},
                      BadFile{"zero height", "P1 3 0\n", "the height is 0"},
                      BadFile{"absurd width", "P4 65537 1\n", "the width is over 65536 pixels"},
                      BadFile{"absurd height with digits to overflow", "P4 1 99999999999999999999999\n",
                              "the height is over 65536"},
                      BadFile{"huge but cut", "P4 65536 65536\n\xff\xff",
                              "truncated: 2 bytes of pixels where 536870912 belong"},
                      BadFile{"huge plain but cut", "P1 65536 65536\n0101",
                              "truncated: 5 bytes left for 4294967296 pixels"},
                      BadFile{"binary cut", std::string("P4 9 2\n\xff\x80\xff"),
                              "truncated: 3 bytes of pixels where 4 belong"},
                      BadFile{"binary without raster", "P4 9 2", "truncated: nothing after the height"},
                      BadFile{"binary height glued to pixels", "P4 1 1x",
                              "the height is not followed by whitespace"},
                      BadFile{"plain cut", "P1 3 2\n1 0 1 0 1     ", "truncated: the pixels end early"},
                      BadFile{"plain bad pixel", "P1 2 1\n1 2\n", "'2' is not a pixel (0 or 1)"},
                      BadFile{"binary with garbage after", std::string("P4 8 1\n\x81garbage"),
                              "bytes after the image (at byte 8)"},
                      BadFile{"two images", std::string("P4 8 1\n\x81P4 8 1\n\x81"), "bytes after the image"},
                      BadFile{"plain with garbage after", "P1 2 1\n1 0\n1\n", "bytes after the image"}),
    [](const ::testing::TestParamInfo<BadFile>& test) {
      std::string name = test.param.name;
      for (char& c : name)
        if (c == ' ') c = '_';
      return name;
    });

} // namespace
