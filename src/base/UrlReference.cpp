/*
 * Resolves a reference taken from a playlist against the URL the playlist came from. split() cuts
 * the reference into fragment, query, scheme, authority and path without validating them.
 * resolveReference() parses the base with Url::parse, then either re-parses a reference that
 * carries its own scheme or authority, or replaces the base's path and query. removeDotSegments()
 * normalises the resulting path, and mergePaths() supplies the base's directory for a relative
 * path.
 */
#include "base/UrlReference.hpp"

#include "base/Url.hpp"

#include <cctype>

namespace telvora {
namespace {

// A reference split into its parts, as written.
struct Reference {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

Reference split(std::string_view text) {
  Reference ref;
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    ref.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (const std::size_t question = text.find('?'); question != std::string_view::npos) {
    ref.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  // A scheme ends at the first ':' met before any '/'.
  const std::size_t colon = text.find(':');
  // A colon after a '/' belongs to the path, so "a/b:c" has no scheme; a candidate holding a
  // character outside isSchemeChar is also left in the path.
  if (colon != std::string_view::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(text[0])) &&
      text.substr(0, colon).find('/') == std::string_view::npos) {
    bool valid = true;
    for (char c : text.substr(0, colon))
      valid = valid && isSchemeChar(c);
    if (valid) {
      ref.scheme = std::string(text.substr(0, colon));
      text.remove_prefix(colon + 1);
    }
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    const std::size_t slash = text.find('/');
    ref.authority = std::string(text.substr(0, slash));
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  ref.path = std::string(text);
  return ref;
}

// The path with its "." and ".." segments worked out.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // A "/.." segment drops the last segment already written, together with its leading '/'. For
      // "/a/b/../c", "/a" and "/b" are written, the "/../" erases back to "/a", and "/c" is then
      // appended, giving "/a/c".
      const std::size_t last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // Any other input moves one segment to the output: from a leading '/' up to the next '/', or
      // to the end.
      const std::size_t next = in.find('/', in.front() == '/' ? 1 : 0);
      const std::size_t length = next == std::string_view::npos ? in.size() : next;
      out.append(in.substr(0, length));
      in.remove_prefix(length);
    }
  }
  return out;
}

std::string mergePaths(const Url& base, const std::string& path) {
  if (base.hasAuthority && base.path.empty()) return "/" + path;
  const std::size_t slash = base.path.rfind('/');
  return slash == std::string::npos ? path : base.path.substr(0, slash + 1) + path;
}

}  // namespace

std::optional<std::string> resolveReference(std::string_view base, std::string_view reference) {
  std::optional<Url> target = Url::parse(base);
  if (!target) return std::nullopt;
  const Reference ref = split(reference);
  // The result always takes the reference's fragment, and has none when the reference has none.
  target->fragment = ref.fragment;

  // With its own scheme or authority the reference keeps none of the base except the scheme, and a
  // reference holding characters a URL may not carry fails to parse.
  if (ref.scheme || ref.authority) {
    // A network-path reference is read with the base's scheme, so its
    // authority is checked as any other.
    std::optional<Url> parsed = Url::parse(
        ref.scheme ? std::string(reference) : target->scheme + ":" + std::string(reference));
    if (!parsed) return std::nullopt;
    parsed->path = removeDotSegments(parsed->path);
    return parsed->toString();
  }
  if (ref.path.empty()) {
    if (ref.query) target->query = ref.query;
  } else {
    target->path =
        removeDotSegments(ref.path.front() == '/' ? ref.path : mergePaths(*target, ref.path));
    target->query = ref.query;
  }
  const std::string text = target->toString();
  // The joined text is parsed once more because a relative path or query taken from the reference
  // was never checked; a space in it makes the result absent.
  return Url::parse(text) ? std::optional<std::string>(text) : std::nullopt;
}

}  // namespace telvora
