/*
 * Loads the pre-break notice from its interface file, binds its circular countdown, label and box,
 * and rounds the box's corners. The views manager starts the countdown, sets the text and places
 * the view.
 */
#include "views/PreAdNoticeView.hpp"

namespace telvora {

std::shared_ptr<PreAdNoticeView> PreAdNoticeView::loadViewFromNib() {
  return Nib::loadView<PreAdNoticeView>(*Bundle::library(), nibClass());
}

const NibClass& PreAdNoticeView::nibClass() {
  static const NibClass kClass = NibClass::of<PreAdNoticeView>("TLPreAdnotificationView")
                                     .outlet("countdownTimer", &PreAdNoticeView::countdownTimer)
                                     .outlet("textLabel", &PreAdNoticeView::textLabel)
                                     .outlet("contentView", &PreAdNoticeView::contentView);
  return kClass;
}

void PreAdNoticeView::awakeFromNib() {
  View::awakeFromNib();
  // Without a box nothing is rounded and loading still succeeds.
  if (const auto content = contentView.lock()) content->layer.cornerRadius = 5;
}

}  // namespace telvora
