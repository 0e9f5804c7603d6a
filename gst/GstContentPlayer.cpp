/*
 * Presents a GStreamer content player through `ContentPlayer`, passing each call on to a shared
 * `GstContentPlayerImpl`. `create()` builds the impl, attaches it, and only then wraps it, so the
 * impl is owned by a shared_ptr before any bus or pad callback can refer to it. The wrapper holds
 * no state of its own, so the main-queue rules of the impl apply to every method here.
 */
#include <telvora/gst/GstContentPlayer.hpp>

#include "GstContentPlayerImpl.hpp"

namespace telvora::gst {

std::shared_ptr<GstContentPlayer> GstContentPlayer::create(std::shared_ptr<VideoOutput> output,
                                                           GstElement* playbin) {
  // `playbin` may be null, in which case the impl makes its own playbin3.
  auto impl = std::make_shared<GstContentPlayerImpl>(std::move(output), playbin);
  // `attach()` takes `weak_from_this()`, which is empty until a shared_ptr owns the impl, so it
  // must come after `make_shared` and not from the constructor.
  impl->attach();
  return std::shared_ptr<GstContentPlayer>(new GstContentPlayer(std::move(impl)));
}

GstContentPlayer::GstContentPlayer(std::shared_ptr<GstContentPlayerImpl> impl)
    : impl_(std::move(impl)) {}

GstContentPlayer::~GstContentPlayer() = default;

void GstContentPlayer::load(const std::string& uri) {
  impl_->load(uri);
}
void GstContentPlayer::seek(double seconds) {
  impl_->seek(seconds);
}
bool GstContentPlayer::ended() const {
  return impl_->ended();
}
// The host may change the pipeline's state through this element; the impl hears those changes on
// its bus and updates its rate.
GstElement* GstContentPlayer::playbin() const {
  return impl_->playbin();
}
ContentPlayer::TimeObserverToken GstContentPlayer::addPeriodicTimeObserver(
    MediaTime interval, RunLoop& queue, TimeObserverBlock block) {
  return impl_->addPeriodicTimeObserver(interval, queue, std::move(block));
}
void GstContentPlayer::removeTimeObserver(TimeObserverToken token) {
  impl_->removeTimeObserver(token);
}
std::shared_ptr<PlayerItem> GstContentPlayer::currentItem() const {
  return impl_->currentItem();
}
void GstContentPlayer::pause() {
  impl_->pause();
}
void GstContentPlayer::play() {
  impl_->play();
}
float GstContentPlayer::volume() const {
  return impl_->volume();
}
void GstContentPlayer::setVolume(float volume) {
  impl_->setVolume(volume);
}
float GstContentPlayer::rate() const {
  return impl_->rate();
}
ContentPlayer::RateObserverToken GstContentPlayer::addRateObserver(RateObserverBlock block) {
  return impl_->addRateObserver(std::move(block));
}
void GstContentPlayer::removeRateObserver(RateObserverToken token) {
  impl_->removeRateObserver(token);
}

}  // namespace telvora::gst
