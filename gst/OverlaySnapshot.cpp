#include "OverlaySnapshot.hpp"

#include <telvora/platform/AdView.hpp>
#include <telvora/platform/Button.hpp>
#include <telvora/platform/CircularCountdownView.hpp>
#include <telvora/platform/Label.hpp>
#include <telvora/platform/MainQueue.hpp>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace telvora::gst {
namespace {

// Far more than one line of any frame shows.
constexpr std::size_t kMaxTextBytes = 1024;

// The length of the UTF-8 sequence at the start of `s`, or 0 when it is not
// one (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut).
std::size_t utf8Length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (length == 0 || s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  const unsigned char second = byte(1);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90)) {
    return 0;
  }
  return length;
}

// `text` as valid UTF-8 (cairo refuses anything else, and stays broken for
// the rest of the paint) and no longer than kMaxTextBytes.
std::string cleanText(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string clean;
  while (!text.empty()) {
    const std::size_t length = utf8Length(text);
    const std::string_view piece = length > 0 ? text.substr(0, length) : kReplacement;
    if (clean.size() + piece.size() > kMaxTextBytes) break;
    clean += piece;
    text.remove_prefix(std::max<std::size_t>(length, 1));
  }
  return clean;
}

double zPosition(const View* view) {
  return std::isnan(view->layer.zPosition) ? 0 : view->layer.zPosition;
}

// What `view` draws at `frame` (root coordinates), if anything.
std::optional<OverlayItem> itemFor(const View& view, const Rect& frame) {
  OverlayItem item;
  item.frame = frame;
  item.background = view.backgroundColor;
  item.cornerRadius = view.layer.cornerRadius;
  if (const auto* countdown = dynamic_cast<const CircularCountdownView*>(&view)) {
    item.kind = OverlayItem::Kind::countdown;
    item.text = std::to_string(countdown->currentValue());
    item.textColor = countdown->textColor;
    item.lineWidth = countdown->lineWidth;
    item.lineColor = countdown->lineColor;
  } else if (dynamic_cast<const AdView*>(&view) != nullptr) {
    item.kind = OverlayItem::Kind::adPicture;
  } else if (const auto* button = dynamic_cast<const Button*>(&view)) {
    item.kind = OverlayItem::Kind::button;
    item.text = cleanText(button->title);
    item.textColor = Color::white();
  } else if (const auto* label = dynamic_cast<const Label*>(&view)) {
    item.kind = OverlayItem::Kind::label;
    item.text = cleanText(label->text);
    item.textColor = label->textColor;
  }
  const bool drawsItself =
      item.kind == OverlayItem::Kind::countdown || item.kind == OverlayItem::Kind::adPicture;
  if (!drawsItself && !item.background && item.text.empty()) return std::nullopt;
  return item;
}

bool drawable(const Rect& frame, double rootWidth, double rootHeight) {
  const bool finite = std::isfinite(frame.x) && std::isfinite(frame.y) &&
                      std::isfinite(frame.width) && std::isfinite(frame.height);
  return finite && frame.width > 0 && frame.height > 0 && frame.x < rootWidth &&
         frame.y < rootHeight && frame.x + frame.width > 0 && frame.y + frame.height > 0;
}

}  // namespace

OverlaySnapshot captureOverlay(const View& root) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  OverlaySnapshot snapshot;
  snapshot.width = root.frame.width;
  snapshot.height = root.frame.height;
  auto& items = snapshot.items;

  // Depth first, parents before children, on a stack of our own rather
  // than the call stack. `x` and `y` are the view's origin in the root.
  struct Pending {
    const View* view;
    double x;
    double y;
    int depth;
  };
  std::vector<Pending> pending{{&root, 0, 0, 0}};
  std::vector<const View*> children;
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    const View& view = *next.view;
    if (view.hidden) continue;

    if (next.depth > 0) {
      const Rect frame{next.x, next.y, view.frame.width, view.frame.height};
      if (drawable(frame, snapshot.width, snapshot.height)) {
        if (auto item = itemFor(view, frame)) items.push_back(std::move(*item));
      }
      // Keep the topmost items only, trimming now and then so a huge tree
      // does not pile up a huge list.
      if (items.size() >= 2 * OverlaySnapshot::maxItems) {
        items.erase(items.begin(), items.begin() + OverlaySnapshot::maxItems);
      }
    }
    if (next.depth == OverlaySnapshot::maxDepth) continue;

    children.clear();
    for (const auto& child : view.subviews()) {
      if (child) children.push_back(child.get());
    }
    std::stable_sort(children.begin(), children.end(),
                     [](const View* a, const View* b) { return zPosition(a) < zPosition(b); });
    // Reversed, so the bottom child comes off the stack first.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      pending.push_back({*it, next.x + (*it)->frame.x, next.y + (*it)->frame.y, next.depth + 1});
    }
  }
  if (items.size() > OverlaySnapshot::maxItems) {
    items.erase(items.begin(), items.end() - OverlaySnapshot::maxItems);
  }
  return snapshot;
}

}  // namespace telvora::gst
