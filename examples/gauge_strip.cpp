// Renders a strip of progress gauges into one PNG file, so that a person can
// look at what the gauge control draws: one row per fill direction, first on
// a colour display and then on a monochrome one, and one column per position
// (0, 25, 50, 75 and 100 percent).
//
//   gauge_strip [output.png]      (default: gauges.png)
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "quarnelite.h"

namespace {

const int16_t kWidth = 120;
const int16_t kHeight = 24;
const int kMargin = 8;
const int kPercents[] = {0, 25, 50, 75, 100};
const int kColumns = 5;
const int kDirections = 4;
const int kRows = 2 * kDirections;
const uint32_t kPaper = 0x00C0C0C0;

int instanceTag;

// Paints one gauge and copies its pixels into the strip at `left`, `top`.
bool DrawGauge(int16_t direction, int percent, uint32_t* strip, int stripWidth, int left, int top) {
  qnhost::HWND gauge = qnhost::CreateWindow("QNGauge", "", qnhost::WS_VISIBLE, kWidth, kHeight,
                                            nullptr, &instanceTag, nullptr);
  if (!gauge) return false;
  qnhost::SendMessage(gauge, QN_GAUGE_SET_DIRECTION, static_cast<qnhost::WPARAM>(direction), 0);
  qnhost::SendMessage(gauge, QN_GAUGE_SET_POSITION, static_cast<qnhost::WPARAM>(percent), 0);
  qnhost::UpdateWindow(gauge);
  int16_t width = 0;
  int16_t height = 0;
  const uint32_t* pixels = qnhost::GetWindowPixels(gauge, &width, &height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      strip[(top + y) * stripWidth + left + x] = pixels[y * width + x];
    }
  }
  qnhost::DestroyWindow(gauge);
  return true;
}

// One display's rows. The gauge class fixes its default colours from the
// display at its first initialisation in a process, so each display draws in
// a process of its own, into a strip that both processes share.
bool DrawDisplay(bool monochrome, uint32_t* strip, int stripWidth, int firstRow) {
  qnhost::SetDisplayFormat(monochrome ? 1 : 24, 1);
  if (!QNGaugeInit(&instanceTag, nullptr)) return false;
  for (int16_t direction = 0; direction < kDirections; ++direction) {
    for (int column = 0; column < kColumns; ++column) {
      int left = kMargin + column * (kWidth + kMargin);
      int top = kMargin + (firstRow + direction) * (kHeight + kMargin);
      if (!DrawGauge(direction, kPercents[column], strip, stripWidth, left, top)) return false;
    }
  }
  return true;
}

bool DrawMonochromeInChild(uint32_t* strip, int stripWidth) {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(DrawDisplay(true, strip, stripWidth, kDirections) ? 0 : 1);
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "gauges.png";
  int stripWidth = kMargin + kColumns * (kWidth + kMargin);
  int stripHeight = kMargin + kRows * (kHeight + kMargin);
  size_t bytes = sizeof(uint32_t) * stripWidth * stripHeight;
  void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return 1;
  uint32_t* strip = static_cast<uint32_t*>(shared);
  for (int i = 0; i < stripWidth * stripHeight; ++i)
    strip[i] = kPaper;

  if (!DrawMonochromeInChild(strip, stripWidth) || !DrawDisplay(false, strip, stripWidth, 0)) {
    std::fprintf(stderr, "gauge_strip: cannot draw the gauges\n");
    return 1;
  }
  if (!qnhost::SavePixelsAsPng(strip, static_cast<int16_t>(stripWidth),
                               static_cast<int16_t>(stripHeight), path)) {
    std::fprintf(stderr, "gauge_strip: cannot write %s\n", path);
    return 1;
  }
  std::printf(
      "wrote %s: %d x %d pixels, rows: colour display left to right, right to left, "
      "bottom to top, top to bottom, then the same on a monochrome display\n",
      path, stripWidth, stripHeight);
  munmap(shared, bytes);
  return 0;
}
