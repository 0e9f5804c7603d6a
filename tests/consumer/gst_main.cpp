// A host that plays through GStreamer, in miniature, built against the
// installed package: it links telvora-gst and libtelvora through Telvora::gst
// alone, and makes what a host makes before it loads a stream.
#include <telvora/TelvoraAVPlayer.hpp>
#include <telvora/gst/GstAdSdk.hpp>
#include <telvora/gst/GstContentPlayer.hpp>
#include <telvora/gst/VideoOutput.hpp>
#include <telvora/platform/View.hpp>

#include <iostream>
#include <memory>

int main() {
  auto output = telvora::gst::VideoOutput::create();  // headless
  auto videoView = std::make_shared<telvora::View>(telvora::Rect{0, 0, 640, 360});
  output->drawViews(videoView);
  auto player = telvora::gst::GstContentPlayer::create(output);
  auto adSdk = std::make_shared<telvora::gst::GstAdSdk>(output);
  auto avPlayer = std::make_shared<telvora::TelvoraAVPlayer>(player, videoView);
  if (!player->playbin() || player->currentItem() || player->ended()) {
    std::cerr << "a new player has an item, or no pipeline\n";
    return 1;
  }
  std::cout << "gst consumer: a headless output and a player with no item\n";
  return 0;
}
