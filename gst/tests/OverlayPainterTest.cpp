#include "OverlayPainter.hpp"
#include "OverlaySnapshot.hpp"

#include <telvora/platform/AdView.hpp>
#include <telvora/platform/CircularCountdownView.hpp>
#include <telvora/platform/Label.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "support/MainLoopEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace telvora::gst {
namespace {

using namespace std::chrono_literals;
using Kind = OverlayItem::Kind;

constexpr std::uint32_t kTransparent = 0x00000000;
constexpr std::uint32_t kBlack = 0xFF000000;
constexpr std::uint32_t kGrey = 0xFF808080;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kBlue = 0xFF0000FF;
constexpr std::uint32_t kYellow = 0xFFFFFF00;

// Channel by channel within `tolerance`, for colours cairo rounds.
bool near(std::uint32_t pixel, std::uint32_t expected, int tolerance = 2) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int a = static_cast<int>((pixel >> shift) & 0xFF);
    const int b = static_cast<int>((expected >> shift) & 0xFF);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

// Pixels of `image` in [x0, x1) x [y0, y1) that are not `colour`.
int pixelsOtherThan(const OverlayImage& image, std::uint32_t colour, int x0, int y0, int x1,
                    int y1) {
  int count = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (!near(image.pixel(x, y), colour)) ++count;
    }
  }
  return count;
}

template <typename V>
std::shared_ptr<V> addTo(const std::shared_ptr<View>& parent, Rect frame) {
  auto view = std::make_shared<V>(frame);
  parent->addSubview(view);
  return view;
}

// A 640 x 360 video view in the middle of an ad: the black cover over all of
// it, the ad's picture in its top-left 480 x 270, a rounded grey skip box
// with a label and a countdown above the ad, a hidden red box, and two boxes
// whose z positions contradict their order.
class OverlayPainterTest : public ::testing::Test {
 protected:
  OverlayPainterTest() {
    root->backgroundColor = Color::black();  // the host's; the picture shows instead
    addTo<View>(root, {0, 0, 640, 640})->backgroundColor = Color::black();
    root->addSubview(std::make_shared<AdView>(Rect{0, 0, 480, 270}, "http://127.0.0.1/ad.mp4"));

    skip = addTo<View>(root, {320, 200, 140, 50});
    label = addTo<Label>(skip, {10, 0, 80, 50});
    countdown = addTo<CircularCountdownView>(skip, {95, 9, 32, 32});
    skip->backgroundColor = Color::grey();
    skip->layer.cornerRadius = 12;
    skip->layer.zPosition = 10;
    label->text = "Skip ad";
    label->textColor = Color::white();
    countdown->start(5, 1s);

    const auto hidden = addTo<View>(root, {20, 290, 100, 50});
    hidden->backgroundColor = Color{1, 0, 0, 1};
    hidden->hidden = true;
    addTo<View>(hidden, {10, 10, 20, 20})->backgroundColor = Color{0, 1, 0, 1};

    const auto blue = addTo<View>(root, {500, 20, 100, 60});
    blue->backgroundColor = Color{0, 0, 1, 1};
    blue->layer.zPosition = 1;
    addTo<View>(root, {540, 50, 80, 60})->backgroundColor = Color{1, 1, 0, 1};
  }

  OverlayImage paint(int width, int height) const {
    OverlayImage image(width, height);
    image.paint(captureOverlay(*root));
    return image;
  }

  test::MainLoopEnvironment environment;
  std::shared_ptr<View> root = std::make_shared<View>(Rect{0, 0, 640, 360});
  std::shared_ptr<View> skip;
  std::shared_ptr<Label> label;
  std::shared_ptr<CircularCountdownView> countdown;
};

TEST_F(OverlayPainterTest, CaptureFlattensTheTreeInPaintOrder) {
  const OverlaySnapshot snapshot = captureOverlay(*root);
  EXPECT_EQ(snapshot.width, 640);
  EXPECT_EQ(snapshot.height, 360);

  // No root background, nothing of the hidden box or its child; the blue box
  // above the yellow one; the skip box's children offset by its origin.
  const std::vector<std::pair<Kind, Rect>> expected = {
      {Kind::box, {0, 0, 640, 640}},         {Kind::adPicture, {0, 0, 480, 270}},
      {Kind::box, {540, 50, 80, 60}},        {Kind::box, {500, 20, 100, 60}},
      {Kind::box, {320, 200, 140, 50}},      {Kind::label, {330, 200, 80, 50}},
      {Kind::countdown, {415, 209, 32, 32}},
  };
  std::vector<std::pair<Kind, Rect>> actual;
  for (const OverlayItem& item : snapshot.items)
    actual.emplace_back(item.kind, item.frame);
  EXPECT_EQ(actual, expected);

  ASSERT_EQ(snapshot.items.size(), expected.size());
  EXPECT_EQ(snapshot.items[4].cornerRadius, 12);
  EXPECT_EQ(snapshot.items[5].text, "Skip ad");
  EXPECT_EQ(snapshot.items[6].text, "5");
  EXPECT_EQ(snapshot.items[6].lineWidth, 3);
}

TEST_F(OverlayPainterTest, CaptureChangesWithTheTreeOnly) {
  const OverlaySnapshot before = captureOverlay(*root);
  EXPECT_EQ(captureOverlay(*root), before);

  RunLoop::main().runFor(1s);
  const OverlaySnapshot ticked = captureOverlay(*root);
  EXPECT_NE(ticked, before);
  EXPECT_EQ(ticked.items.back().text, "4");

  skip->hidden = true;
  EXPECT_EQ(captureOverlay(*root).items.size(), before.items.size() - 3);

  // Equal z positions keep the children's order.
  skip->hidden = false;
  skip->layer.zPosition = 0;
  EXPECT_EQ(captureOverlay(*root).items[2].frame, (Rect{320, 200, 140, 50}));
}

TEST_F(OverlayPainterTest, PaintsBoxesInZOrderAndLeavesTheAdPictureClear) {
  const OverlayImage image = paint(640, 360);
  ASSERT_TRUE(image.valid());

  EXPECT_EQ(image.pixel(100, 100), kTransparent);  // the ad, though the cover is beneath
  EXPECT_EQ(image.pixel(479, 269), kTransparent);
  EXPECT_EQ(image.pixel(480, 100), kBlack);  // the cover beside it
  EXPECT_EQ(image.pixel(300, 300), kBlack);
  EXPECT_TRUE(near(image.pixel(325, 225), kGrey));  // the skip box, over the ad
  EXPECT_EQ(image.pixel(320, 200), kTransparent);   // its rounded corner
  EXPECT_EQ(image.pixel(560, 60), kBlue);           // z 1 over the yellow box added later
  EXPECT_EQ(image.pixel(610, 100), kYellow);

  int hiddenColours = 0;
  for (int y = 0; y < 360; ++y) {
    for (int x = 0; x < 640; ++x) {
      const std::uint32_t p = image.pixel(x, y);
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if ((r > 128 && g < 64 && b < 64) || (g > 128 && r < 64 && b < 64)) ++hiddenColours;
    }
  }
  EXPECT_EQ(hiddenColours, 0);
}

TEST_F(OverlayPainterTest, DrawsTextAndTheRingInsideTheirFrames) {
  label->text = "Skip this ad right now, please";  // too long even when made smaller
  const OverlayImage image = paint(640, 360);

  EXPECT_GT(pixelsOtherThan(image, kGrey, 330, 205, 410, 245), 50);  // label text
  EXPECT_EQ(pixelsOtherThan(image, kGrey, 410, 205, 415, 245), 0);   // clipped at its edge
  EXPECT_TRUE(near(image.pixel(431, 210), kWhite));                  // top of the ring
  EXPECT_TRUE(near(image.pixel(416, 210), kGrey));                   // outside the ring
  EXPECT_GT(pixelsOtherThan(image, kGrey, 424, 218, 438, 232), 10);  // the number
}

TEST_F(OverlayPainterTest, ScalesToTheTargetSize) {
  const OverlayImage image = paint(1280, 720);
  ASSERT_EQ(image.width(), 1280);

  EXPECT_EQ(image.pixel(200, 200), kTransparent);
  EXPECT_EQ(image.pixel(961, 200), kBlack);
  EXPECT_EQ(image.pixel(958, 200), kTransparent);
  EXPECT_EQ(image.pixel(1120, 120), kBlue);
  EXPECT_TRUE(near(image.pixel(650, 450), kGrey));
  EXPECT_EQ(image.pixel(641, 401), kTransparent);
  EXPECT_EQ(image.pixel(862, 420), kWhite);  // top of the ring, line twice as wide
}

TEST_F(OverlayPainterTest, TextThatIsNotUtf8IsMendedAndTheRestStillPaints) {
  label->text = "Sk\xFFip \xE0\x80 ad";
  const auto later = addTo<View>(root, {0, 300, 40, 40});
  later->backgroundColor = Color::white();
  later->layer.zPosition = 20;

  const OverlaySnapshot snapshot = captureOverlay(*root);
  const auto found = std::find_if(snapshot.items.begin(), snapshot.items.end(),
                                  [](const OverlayItem& item) { return item.kind == Kind::label; });
  ASSERT_NE(found, snapshot.items.end());
  EXPECT_EQ(found->text, "Sk\uFFFDip \uFFFD\uFFFD ad");

  OverlayImage image(640, 360);
  image.paint(snapshot);
  EXPECT_GT(pixelsOtherThan(image, kGrey, 330, 205, 410, 245), 50);
  EXPECT_EQ(image.pixel(20, 320), kWhite);
}

TEST(OverlayPainter, FramesFarBeyondTheOverlayShowTheirVisiblePart) {
  // Cairo's coordinates wrap round far away; what shows must not.
  struct Case {
    const char* name;
    OverlayItem item;
    std::uint32_t at150;  // the pixel at (320, 150)
    std::uint32_t at20;   // and at (320, 20)
  };
  const auto box = [](Rect frame, double cornerRadius) {
    OverlayItem item;
    item.frame = frame;
    item.background = Color::white();
    item.cornerRadius = cornerRadius;
    return item;
  };
  OverlayItem farLabel;
  farLabel.kind = Kind::label;
  farLabel.frame = {-16'777'116, 0, 16'777'116 + 640, 360};  // 2^24 - 100 to the left
  farLabel.text = "Far away";
  farLabel.textColor = Color::white();
  const Case cases[] = {
      {"rounded band", box({-1e15, 100, 2e15, 100}, 50), kWhite, kTransparent},
      {"huge disc", box({-1e10, -1e10, 2e10, 2e10}, 1e10), kWhite, kWhite},
      {"label starting far left", farLabel, kTransparent, kTransparent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverlaySnapshot snapshot;
    snapshot.width = 640;
    snapshot.height = 360;
    snapshot.items = {c.item};
    OverlayImage image(640, 360);
    image.paint(snapshot);
    EXPECT_EQ(image.pixel(320, 150), c.at150);
    EXPECT_EQ(image.pixel(320, 20), c.at20);
  }
}

TEST_F(OverlayPainterTest, DeepAndWideTreesAreCut) {
  // Built from the bottom up and held flat in `chain`, so neither building
  // nor dropping the tree recurses.
  std::vector<std::shared_ptr<View>> chain;
  chain.push_back(std::make_shared<View>(Rect{0, 0, 1, 1}));
  for (int i = 0; i < 10'000; ++i) {
    auto parent = std::make_shared<View>(Rect{0, 0, 1, 1});
    parent->backgroundColor = Color::white();
    parent->addSubview(chain.back());
    chain.push_back(std::move(parent));
  }
  root->addSubview(chain.back());
  const OverlaySnapshot deep = captureOverlay(*root);
  EXPECT_GT(deep.items.size(), 7u);
  EXPECT_LE(deep.items.size(), 7u + OverlaySnapshot::maxDepth);
  chain.back()->removeFromSuperview();
  while (!chain.empty())
    chain.pop_back();  // top first: each view goes while its child is still held

  // The topmost items stay: the skip view's are above all the boxes.
  for (int i = 0; i < 3000; ++i) {
    addTo<View>(root, {0, 0, 10, 10})->backgroundColor = Color::white();
  }
  const OverlaySnapshot wide = captureOverlay(*root);
  ASSERT_EQ(wide.items.size(), OverlaySnapshot::maxItems);
  EXPECT_EQ(wide.items.back().kind, Kind::countdown);
}

}  // namespace
}  // namespace telvora::gst
