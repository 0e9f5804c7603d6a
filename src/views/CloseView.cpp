/*
 * Loads the close button's view from its interface file, binds its box, its button and its tap
 * action, and rounds the box's corners. Each tap runs closeCompletion, which the views manager
 * sets after placing the view.
 */
#include "views/CloseView.hpp"

namespace telvora {

std::shared_ptr<CloseView> CloseView::loadViewFromNib() {
  return Nib::loadView<CloseView>(*Bundle::library(), nibClass());
}

const NibClass& CloseView::nibClass() {
  // Built once, on first use, and shared by every later load.
  static const NibClass kClass = NibClass::of<CloseView>("TLCloseView")
                                     .outlet("contentView", &CloseView::contentView)
                                     .outlet("closeButton", &CloseView::closeButton)
                                     .action("closeAction", &CloseView::closeAction);
  return kClass;
}

void CloseView::awakeFromNib() {
  View::awakeFromNib();
  if (const auto content = contentView.lock()) content->layer.cornerRadius = 5;
}

void CloseView::closeAction(Button& /*sender*/) {
  // A tap before closeCompletion is set does nothing.
  if (!closeCompletion) return;
  // A copy: the callback may remove this view and end its life.
  const std::function<void()> completion = closeCompletion;
  completion();
}

}  // namespace telvora
