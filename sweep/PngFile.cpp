/*
 * Encodes a canvas as PNG bytes in memory through libpng and hands them on only once complete, so
 * a failed encoding never reaches the file. EncodePng holds every object with a destructor and
 * lends Encode raw pointers to them. A libpng error fills the PngFailure on EncodePng's stack and
 * jumps back into Encode, whose false becomes an exception with that message; WritePng turns it
 * into an OutputError naming the path.
 */
#include "sweep/PngFile.h"

#include "platform/Canvas.h"
#include "sweep/OutputFile.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

namespace {

// libpng is C: its errors come back through longjmp, never through C++ frames
// with objects to destroy. The message waits in the error pointer's buffer.
struct PngFailure {
  char message[256] = "";
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  // Copied before the jump, because the message may lie in a stack frame that the jump abandons;
  // text beyond 255 characters is cut.
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}

// Without a handler of its own libpng would print warnings to standard error.
void OnPngWarning(png_structp, png_const_charp) {}

// No exception may cross libpng's C frames: a failed append becomes its error.
void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  bool appended = true;
  try {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    appended = false;
  }
  // Raised only after the catch block has ended: a longjmp out of the handler would skip the
  // release of the caught exception.
  if (!appended) png_error(png, "out of memory");
}

// A null flush function would make libpng fall back to flushing the io pointer as a FILE*, and
// here that is a std::string.
void NoFlush(png_structp) {}

// The part that libpng may leave by longjmp: no object with a destructor
// lives here, and nothing changed after setjmp is read after the jump.
[[gnu::noinline]] bool Encode(png_structp png, png_infop info, std::string* bytes, const TCanvas& canvas,
                              png_text* chunks, int chunkCount, png_byte* row) {
  // The jump target is valid only while this frame lives, so the libpng calls that may jump stay
  // in this function.
  if (setjmp(png_jmpbuf(png))) return false;
  const int width = canvas.Width();
  const int height = canvas.Height();
  png_set_write_fn(png, bytes, AppendBytes, NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (chunkCount > 0) png_set_text(png, info, chunks, chunkCount);
  png_write_info(png, info);
  const std::uint32_t* pixels = canvas.Bits();
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* line = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (int x = 0; x < width; ++x) {
      // A pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; the casts drop
      // the rest. 0x00FF8040 gives 255, 128, 64.
      row[3 * static_cast<std::size_t>(x)] = static_cast<png_byte>(line[x] >> 16);
      row[3 * static_cast<std::size_t>(x) + 1] = static_cast<png_byte>(line[x] >> 8);
      row[3 * static_cast<std::size_t>(x) + 2] = static_cast<png_byte>(line[x]);
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

} // namespace

std::string EncodePng(const TCanvas& canvas, const std::vector<std::pair<std::string, std::string>>& texts) {
  PngFailure failure;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError, OnPngWarning);
  if (!png) throw std::runtime_error("out of memory");
  png_infop info = png_create_info_struct(png);
  // In place before info is checked, so that the write struct is also freed when info is null.
  struct Guard {
    png_structp& png;
    png_infop& info;
    ~Guard() { png_destroy_write_struct(&png, &info); }
  } guard{png, info};
  if (!info) throw std::runtime_error("out of memory");

  std::vector<png_byte> row(static_cast<std::size_t>(canvas.Width()) * 3);
  std::vector<png_text> chunks(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
    // png_text wants non-const pointers; these borrow from texts, which outlives the encoding.
    chunks[i].key = const_cast<char*>(texts[i].first.c_str());
    chunks[i].text = const_cast<char*>(texts[i].second.c_str());
    chunks[i].text_length = texts[i].second.size();
  }
  std::string bytes;
  if (!Encode(png, info, &bytes, canvas, chunks.data(), static_cast<int>(chunks.size()), row.data()))
    throw std::runtime_error(failure.message);
  return bytes;
}

void WritePng(const std::string& path, const TCanvas& canvas,
              const std::vector<std::pair<std::string, std::string>>& texts) {
  std::string bytes;
  try {
    bytes = EncodePng(canvas, texts);
  } catch (const std::runtime_error& error) {
    throw OutputError("cannot write '" + path + "': " + error.what());
  }
  // Outside the try, so that what this throws is not wrapped a second time.
  WriteWholeFile(path, bytes);
}
