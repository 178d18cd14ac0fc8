// The real kit, started headless (SDL's dummy video driver), drawing into its
// back buffer, and helpers to read that buffer back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kit_internal.h"
#include "platform/kit.h"

namespace picture {

constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kRed = 0xFF2020;
constexpr std::uint32_t kBlue = 0x4040FF;
constexpr std::uint32_t kYellow = 0xFFFF20;

// A copy of the back buffer, 640x480, row-major.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

struct Box {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive; empty when x1 < x0
  bool empty() const { return x1 < x0; }
  bool operator==(const Box&) const = default;
};

inline void PrintTo(const Box& b, std::ostream* os) {
  if (b.empty())
    *os << "{empty}";
  else
    *os << "{x " << b.x0 << ".." << b.x1 << ", y " << b.y0 << ".." << b.y1 << "}";
}

inline Image Snapshot() {
  const kit::PixelBuffer b = kit::BackBuffer();
  Image img{b.width, b.height, {}};
  img.pixels.reserve(static_cast<std::size_t>(b.width) * static_cast<std::size_t>(b.height));
  for (int y = 0; y < b.height; ++y) {
    const std::uint32_t* row = b.row(y);
    img.pixels.insert(img.pixels.end(), row, row + b.width);
  }
  return img;
}

// The bounding box of the pixels where `pred(x, y, pixel)` holds.
inline Box BoundsOf(const Image& img, const std::function<bool(int, int, std::uint32_t)>& pred) {
  Box box{img.width, img.height, -1, -1};
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (pred(x, y, img.at(x, y))) {
        box.x0 = std::min(box.x0, x);
        box.y0 = std::min(box.y0, y);
        box.x1 = std::max(box.x1, x);
        box.y1 = std::max(box.y1, y);
      }
  if (box.x1 < 0) return Box{};
  return box;
}

inline Box BoundsOfColour(const Image& img, std::uint32_t colour) {
  return BoundsOf(img, [colour](int, int, std::uint32_t p) { return p == colour; });
}

inline int Count(const Image& img, const std::function<bool(int, int, std::uint32_t)>& pred) {
  int n = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) n += pred(x, y, img.at(x, y)) ? 1 : 0;
  return n;
}

// Starts the kit for one test with a title unique to this process (the kit
// refuses a second copy under the same title) and selects the back buffer.
class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    title_ = "picture test " + std::to_string(getpid());
    SetTitleText(title_.c_str());
    ASSERT_EQ(StartLibrary(), 0);
    ASSERT_EQ(SelectDrawTarget(kTargetBackBuffer), 0);
    ASSERT_EQ(ClearTarget(), 0);
  }
  void TearDown() override { EndLibrary(); }

 private:
  std::string title_;
};

}  // namespace picture
