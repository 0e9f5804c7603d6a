/*
 * Keeps the view tree: each view owns its subviews through shared pointers and refers to its
 * superview weakly, so parents keep children alive but children do not keep parents alive. Anchors
 * wrap a weak reference to the view.
 */
#include <telvora/platform/View.hpp>

#include "ui/LayoutSolver.hpp"

#include <algorithm>

namespace telvora {

void View::addSubview(const std::shared_ptr<View>& child) {
  if (!child) return;
  // Refuses null and any child that is this view or one of its ancestors; a child already
  // elsewhere is detached first, so adding it to the same parent again moves it to the end.
  for (const View* v = this; v != nullptr; v = v->superview_.lock().get()) {
    if (v == child.get()) return;  // would make a cycle
  }
  child->removeFromSuperview();
  child->superview_ = weak_from_this();
  subviews_.push_back(child);
}

void View::removeFromSuperview() {
  const std::shared_ptr<View> parent = superview_.lock();
  superview_.reset();
  if (!parent) return;
  auto& siblings = parent->subviews_;
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                [this](const std::shared_ptr<View>& v) { return v.get() == this; }),
                 siblings.end());
  // Once detached, the view keeps only constraints with no second anchor, such as fixed sizes.
  std::erase_if(constraints_,
                [](const LayoutConstraint& c) { return c.secondAnchor().has_value(); });
}

LayoutXAxisAnchor View::leftAnchor() {
  return LayoutXAxisAnchor(weak_from_this(), false, LayoutAttribute::left);
}
LayoutXAxisAnchor View::rightAnchor() {
  return LayoutXAxisAnchor(weak_from_this(), false, LayoutAttribute::right);
}
LayoutYAxisAnchor View::topAnchor() {
  return LayoutYAxisAnchor(weak_from_this(), false, LayoutAttribute::top);
}
LayoutYAxisAnchor View::bottomAnchor() {
  return LayoutYAxisAnchor(weak_from_this(), false, LayoutAttribute::bottom);
}
LayoutDimension View::widthAnchor() {
  return LayoutDimension(weak_from_this(), false, LayoutAttribute::width);
}
LayoutDimension View::heightAnchor() {
  return LayoutDimension(weak_from_this(), false, LayoutAttribute::height);
}
LayoutGuide View::layoutMarginsGuide() {
  return LayoutGuide(weak_from_this());
}

// Places the views below this one; this view's own frame is left as it is.
void View::layoutIfNeeded() {
  detail::solveLayout(*this);
}

}  // namespace telvora
