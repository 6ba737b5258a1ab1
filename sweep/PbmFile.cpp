/*
 * Converts a FieldMask to the bytes of a PBM image and back, all in memory: opening and writing
 * files is left to the caller. Decoding runs one Reader forward over the input, through the magic
 * number, the two sides, the pixels and the trailing whitespace, and the first thing out of place
 * ends it with a PbmError. Both directions share one binary layout: each row starts on a new byte,
 * and its leftmost pixel is the highest bit.
 */
#include "sweep/PbmFile.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A cursor over bytes it does not own, so the caller's buffer must outlive it. Peek, Take and Skip
// check no bounds: test AtEnd or Left first.
class Reader {
public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool AtEnd() const { return at_ == bytes_.size(); }
  std::size_t Offset() const { return at_; }
  std::size_t Left() const { return bytes_.size() - at_; }
  char Peek() const { return bytes_[at_]; }
  char Take() { return bytes_[at_++]; }
  std::string_view Rest() const { return bytes_.substr(at_); }
  void Skip(std::size_t n) { at_ += n; }

  // Whitespace and comments, a comment running from '#' to the end of its line.
  void SkipBlanks() {
    while (!AtEnd()) {
      if (IsSpace(Peek())) {
        ++at_;
      } else if (Peek() == '#') {
        while (!AtEnd() && Peek() != '\n' && Peek() != '\r')
          ++at_;
      } else {
        return;
      }
    }
  }

  // The limit is tested after each digit, so value never passes 655369 and cannot overflow,
  // however long the number: 70000 fails at its fifth digit. The character after the number is
  // left unread, and the binary format depends on that.
  std::int32_t Side(const char* what) {
    SkipBlanks();
    if (AtEnd()) Fail(std::string("truncated: the header ends before the ") + what);
    if (Peek() < '0' || Peek() > '9') Fail(std::string("the ") + what + " is not a number");
    std::int64_t value = 0;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
      value = value * 10 + (Take() - '0');
      if (value > MaxPbmSide)
        Fail(std::string("the ") + what + " is over " + std::to_string(MaxPbmSide) + " pixels");
    }
    if (value == 0) Fail(std::string("the ") + what + " is 0");
    return static_cast<std::int32_t>(value);
  }

  // The offset counts from 0 and is that of the next unread byte: a byte already taken lies just
  // before it.
  [[noreturn]] void Fail(const std::string& message) const {
    throw PbmError("not a PBM image this program reads: " + message + " (at byte " + std::to_string(at_) +
                   ")");
  }

private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

} // namespace

std::string EncodePbm(const FieldMask& field, std::string_view comment) {
  std::string bytes = "P4\n";
  while (!comment.empty()) {
    const std::size_t end = comment.find('\n');
    bytes += "# ";
    bytes += comment.substr(0, end);
    bytes += '\n';
    comment = end == std::string_view::npos ? std::string_view{} : comment.substr(end + 1);
  }
  bytes += std::to_string(field.columns) + " " + std::to_string(field.rows) + "\n";
  // Rounded up to whole bytes: 10 columns take (10 + 7) / 8 = 2, and the 6 spare bits stay 0.
  const std::size_t rowBytes = (static_cast<std::size_t>(field.columns) + 7) / 8;
  const std::size_t header = bytes.size();
  bytes.resize(header + rowBytes * static_cast<std::size_t>(field.rows), '\0');
  for (std::int32_t r = 0; r < field.rows; ++r) {
    char* row = bytes.data() + header + rowBytes * static_cast<std::size_t>(r);
    for (std::int32_t c = 0; c < field.columns; ++c)
      if (field.At(c, r)) row[c / 8] = static_cast<char>(row[c / 8] | (0x80 >> (c % 8)));
  }
  return bytes;
}

FieldMask DecodePbm(std::string_view bytes) {
  Reader in(bytes);
  if (in.Left() < 2 || in.Take() != 'P') in.Fail("it does not start with P1 or P4");
  const char kind = in.Take();
  if (kind != '1' && kind != '4') in.Fail(std::string("P") + kind + " is not a bitmap (P1 or P4)");
  FieldMask field;
  field.columns = in.Side("width");
  field.rows = in.Side("height");
  const auto columns = static_cast<std::size_t>(field.columns);
  const auto rows = static_cast<std::size_t>(field.rows);

  if (kind == '4') {
    if (in.AtEnd()) in.Fail("truncated: nothing after the height");
    // Exactly one byte is taken here. SkipBlanks would also swallow pixel bytes that happen to
    // equal a space or '#'.
    if (!IsSpace(in.Take())) in.Fail("the height is not followed by whitespace");
    const std::size_t rowBytes = (columns + 7) / 8;
    // Tested before the resize, so a short file with a huge header allocates no mask.
    if (in.Left() < rowBytes * rows)
      in.Fail("truncated: " + std::to_string(in.Left()) + " bytes of pixels where " +
              std::to_string(rowBytes * rows) + " belong");
    field.cells.resize(columns * rows);
    const std::string_view raster = in.Rest();
    // Column 10 is in byte 1 of its row, shifted right by 7 - 2 = 5.
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t c = 0; c < columns; ++c)
        field.cells[r * columns + c] =
            (static_cast<unsigned char>(raster[r * rowBytes + c / 8]) >> (7 - c % 8)) & 1;
    in.Skip(rowBytes * rows);
  } else {
    // Every pixel takes a character at least; a file shorter than that is
    // cut, and is found so before the mask is allocated.
    if (in.Left() < columns * rows)
      in.Fail("truncated: " + std::to_string(in.Left()) + " bytes left for " +
              std::to_string(columns * rows) + " pixels");
    field.cells.resize(columns * rows);
    for (std::uint8_t& cell : field.cells) {
      // Blanks are optional, so "0110" is four pixels. They also count in Left above, so the
      // pixels can still run out here.
      in.SkipBlanks();
      if (in.AtEnd()) in.Fail("truncated: the pixels end early");
      const char c = in.Take();
      if (c != '0' && c != '1') in.Fail(std::string("'") + c + "' is not a pixel (0 or 1)");
      cell = c == '1';
    }
  }
  // Writers end a file with a newline or not; anything else would be a
  // second image or a cut copy of another file, and is refused.
  while (!in.AtEnd() && IsSpace(in.Peek()))
    in.Skip(1);
  if (!in.AtEnd()) in.Fail("bytes after the image");
  return field;
}
