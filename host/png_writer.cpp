// Saves pixels as an 8-bit RGB PNG file through libpng, so that what a
// window shows can be looked at. libpng reports errors by longjmp; the
// buffers it needs are owned here and freed on both roads out.
#include <png.h>

#include <csetjmp>
#include <cstdio>

#include "foundation/allocator.h"
#include "host/window_system.h"

namespace qnhost {
namespace {

void ToRgb(const uint32_t* pixels, int width, png_byte* row) {
  for (int x = 0; x < width; ++x) {
    uint32_t pixel = pixels[x];
    row[3 * x] = static_cast<png_byte>(pixel & 0xFF);
    row[3 * x + 1] = static_cast<png_byte>((pixel >> 8) & 0xFF);
    row[3 * x + 2] = static_cast<png_byte>((pixel >> 16) & 0xFF);
  }
}

// Writes the image; false when libpng fails. Kept apart from the caller so
// that no object with a destructor lives across setjmp.
bool WritePng(std::FILE* file, const uint32_t* pixels, int width, int height, png_byte* row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    ToRgb(pixels + y * width, width, row);
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool SavePixelsAsPng(const uint32_t* pixels, int16_t width, int16_t height, const char* path) {
  if (!pixels || !path || width <= 0 || height <= 0) return false;
  png_byte* row = static_cast<png_byte*>(qn::Allocate(3 * static_cast<size_t>(width)));
  if (!row) return false;
  std::FILE* file = std::fopen(path, "wb");
  bool written = file && WritePng(file, pixels, width, height, row);
  if (file && std::fclose(file) != 0) written = false;
  qn::Free(row);
  if (file && !written) std::remove(path);
  return written;
}

bool SaveWindowAsPng(HWND window, const char* path) {
  int16_t width = 0;
  int16_t height = 0;
  const uint32_t* pixels = GetWindowPixels(window, &width, &height);
  return SavePixelsAsPng(pixels, width, height, path);
}

}  // namespace qnhost
