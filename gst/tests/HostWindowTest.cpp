// The screen drawn into a window the host made, as a host with its own UI
// hands over its video area: the picture and the overlay views must appear
// in that window. Needs an X display; ctest runs it under xvfb-run.
#include <telvora/gst/GstContentPlayer.hpp>
#include <telvora/gst/VideoOutput.hpp>
#include <telvora/platform/RunLoop.hpp>

#include <gtest/gtest.h>

#include "XWindow.hpp"
#include "support/MainLoopEnvironment.hpp"
#include "testkit/HlsOrigin.hpp"
#include "testkit/RealMedia.hpp"

#include <array>
#include <chrono>
#include <cstdlib>

namespace telvora::gst {
namespace {

using namespace std::chrono_literals;

bool near(std::array<int, 3> got, std::array<int, 3> want, int tolerance = 40) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(got[i] - want[i]) > tolerance) return false;
  return true;
}

TEST(HostWindow, ThePictureAndTheViewsAppearInTheHostsWindow) {
  const auto window = test::XWindow::open(640, 360);
  if (!window) GTEST_SKIP() << "no X display (ctest runs this under xvfb-run)";

  {
    test::MainLoopEnvironment environment{test::MainLoopEnvironment::Time::real};
    testkit::HlsOrigin origin;
    origin.addStream("bars", testkit::StreamSettings{2, 5, 0, false, {}},
                     testkit::loadContentSegments());
    origin.start();
    auto root = std::make_shared<View>(Rect{0, 0, 640, 360});
    auto box = std::make_shared<View>(Rect{20, 20, 100, 50});
    box->backgroundColor = Color{1, 0, 0, 1};
    root->addSubview(box);

    VideoOutputOptions options;
    options.target = VideoOutputOptions::Target::hostWindow;
    options.windowHandle = window->id();
    auto output = VideoOutput::create(options);
    output->drawViews(root);
    auto player = GstContentPlayer::create(output);
    player->load(origin.masterURL("bars"));
    player->play();

    const testkit::MediaColour bars = testkit::kContentCentreColour;
    Timer look = RunLoop::main().scheduleTimer(20ms, true, [] {});
    const bool shown = RunLoop::main().runUntil(
        [&] {
          return near(window->pixel(320, 180), {bars.red, bars.green, bars.blue}) &&
                 near(window->pixel(70, 45), {255, 0, 0});
        },
        10s);
    EXPECT_TRUE(shown) << "centre " << window->pixel(320, 180)[1] << ", box "
                       << window->pixel(70, 45)[0];
  }
}

}  // namespace
}  // namespace telvora::gst
