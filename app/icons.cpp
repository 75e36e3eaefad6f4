/*
 * Renders the three status icons in memory. Each pixel of a 44 by 44 canvas is sampled at its
 * centre against signed-distance shapes: a rounded square for the body and three line segments for
 * the glyph. The result is encoded to PNG bytes by libpng, which writes into a vector. statusIcons
 * draws all three on its first call and keeps them for the life of the process.
 */
#include "app/icons.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace app {

namespace {

struct Rgb {
  uint8_t r, g, b;
};

// Ordered as kIconOn, kIconPaused, kIconWaiting, which statusIcons and every index into it rely
// on.
constexpr std::array<Rgb, 3> kColours{{{31, 95, 224}, {224, 138, 0}, {217, 45, 58}}};

// Coverage of a pixel by a shape given as a signed distance (negative
// inside), softened over one pixel.
double cover(double dist) {
  // A distance of -1 gives 1, 0 gives 0.5, and 0.5 or more gives 0, so an edge fades over the half
  // pixel either side of it.
  return std::clamp(0.5 - dist, 0.0, 1.0);
}

double roundedSquare(double x, double y) {
  // With centre 22, half 21 and radius 9, the point (43, 22) gives qx = 9 and qy = -12, so the
  // distance is 9 + 0 - 9 = 0, on the edge. The centre gives -21. The body spans 1 to 43, leaving
  // a one-pixel margin.
  constexpr double half = kIconSize / 2.0 - 1, radius = 9;
  double c = kIconSize / 2.0;
  double qx = std::abs(x - c) - (half - radius), qy = std::abs(y - c) - (half - radius);
  double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

double segment(double x, double y, double ax, double ay, double bx, double by, double width) {
  double dx = bx - ax, dy = by - ay;
  // t projects the point onto the segment, clamped so that points beyond either end measure to
  // that end; the result is that distance less half the width.
  double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - ax - t * dx, y - ay - t * dy) - width / 2;
}

// The glyph: a quill's tick, a check mark with a short underline.
double glyph(double x, double y) {
  // Taking the minimum of the distances makes the union of the strokes.
  double tick = std::min(segment(x, y, 12, 22, 19, 29, 4.5), segment(x, y, 19, 29, 32, 13, 4.5));
  return std::min(tick, segment(x, y, 12, 35, 32, 35, 2.5));
}

std::vector<uint8_t> encodePng(const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png");
  }
  // libpng reports errors by jumping back here, so the structs are freed before the exception
  // leaves.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png");
  }
  // Each block of output is appended to out through the io pointer; no flush callback is given.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, kIconSize, kIconSize, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < kIconSize; ++y) {
    // Each row is 44 × 4 = 176 bytes. The cast is there because the call takes a non-const
    // pointer.
    png_write_row(png, const_cast<png_bytep>(rgba.data() + y * kIconSize * 4));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<uint8_t> draw(Rgb colour) {
  std::vector<uint8_t> rgba(kIconSize * kIconSize * 4);
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      double px = x + 0.5, py = y + 0.5;
      double body = cover(roundedSquare(px, py));
      double ink = cover(glyph(px, py));
      // ink blends the colour toward white: c = 0 with ink 0.5 gives lround(127.5) = 128. Alpha
      // comes from the body alone.
      auto mix = [&](uint8_t c) { return static_cast<uint8_t>(std::lround(c + (255 - c) * ink)); };
      uint8_t* p = &rgba[(y * kIconSize + x) * 4];
      p[0] = mix(colour.r);
      p[1] = mix(colour.g);
      p[2] = mix(colour.b);
      p[3] = static_cast<uint8_t>(std::lround(255 * body));
    }
  }
  return encodePng(rgba);
}

}  // namespace

const std::array<std::vector<uint8_t>, 3>& statusIcons() {
  // A function-local static, so it is built once, on first use, with thread-safe initialisation.
  static const std::array<std::vector<uint8_t>, 3> icons{draw(kColours[0]), draw(kColours[1]),
                                                         draw(kColours[2])};
  return icons;
}

}  // namespace app
