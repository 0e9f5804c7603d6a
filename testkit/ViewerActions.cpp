/*
 * Serves test HLS media from a directory over a local HTTP server, bending its answers to one
 * OriginBehaviour: a required token header or cookie, redirects, gzipped text or byte ranges. It
 * also makes up a short live stream. The constructor registers one handler for every path depth
 * and starts the server. Each request goes through answer, which applies the behaviour's checks
 * and then calls file, and is logged with this origin's authority and the status sent. newRun
 * clears that log and the live stream's start, so each run sees the live stream from its
 * beginning.
 */
#include "testkit/ViewerActions.hpp"

#include "base/DoubleText.hpp"
#include "base/Number.hpp"
#include "base/Trim.hpp"

#include <array>
#include <cctype>
#include <optional>
#include <utility>

namespace telvora::testkit {
namespace {

// Each name appears once, so the lookup loop in parseActions, which does not stop at a match,
// still sets at most one kind.
constexpr std::array<std::pair<std::string_view, ViewerAction::Kind>, 8> kNames = {{
    {"pause", ViewerAction::Kind::pause},
    {"play", ViewerAction::Kind::play},
    {"seek", ViewerAction::Kind::seek},
    {"skip", ViewerAction::Kind::skip},
    {"close", ViewerAction::Kind::close},
    {"stop", ViewerAction::Kind::stop},
    {"start", ViewerAction::Kind::start},
    {"foreground", ViewerAction::Kind::foreground},
}};

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// A number of seconds with no sign of its own ("5", "2.5"), else nothing;
// readNumber alone would let "+-5" through after the caller's sign.
std::optional<double> unsignedSeconds(std::string_view text) {
  // Only a leading digit or '.' passes, so "-5", "+5" and "x" all fail here; the caller has
  // already taken off the one sign it allows.
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.'))
    return std::nullopt;
  const std::optional<double> value = readNumber(text);
  if (!value || *value < 0) return std::nullopt;
  return value;
}

ActionsResult fail(ActionsError error, std::string_view action, const std::string& why) {
  return ActionsResult::failure(error, quoted(action) + ": " + why);
}

}  // namespace

ActionsResult parseActions(std::string_view text) {
  std::vector<ViewerAction> actions;
  std::optional<ViewerAction> lastTimed;  // the last action with a clock time
  std::size_t from = 0;
  while (true) {
    // comma is npos on the last item, which then runs to the end of the text; the loop leaves
    // after pushing it.
    const std::size_t comma = text.find(',', from);
    const std::string_view item =
        trimSpace(text.substr(from, comma == std::string_view::npos ? text.npos : comma - from));
    // An empty item ends the parse: "" or only spaces gives "no actions", ",pause@1" an empty
    // action before the first comma, and "pause@1," or "pause@1,,play@2" an empty action after
    // "pause@1".
    if (item.empty()) {
      if (trimSpace(text).empty()) return ActionsResult::failure(ActionsError::empty, "no actions");
      return ActionsResult::failure(ActionsError::empty,
                                    actions.empty()
                                        ? "an empty action before the first comma"
                                        : "an empty action after " + quoted(actions.back().text));
    }

    ViewerAction action;
    action.text = std::string(item);
    const std::size_t at = item.find('@');
    if (at == std::string_view::npos)
      return fail(ActionsError::missingTime, item, "no @WHEN (NAME@SECONDS or NAME@+SECONDS)");
    const std::string_view name = trimSpace(item.substr(0, at));
    bool known = false;
    for (const auto& [candidate, kind] : kNames) {
      if (candidate == name) {
        action.kind = kind;
        known = true;
      }
    }
    if (!known) {
      return fail(ActionsError::unknownAction, item,
                  "no action " + quoted(name) +
                      " (pause, play, seek, skip, close, stop, start, foreground)");
    }

    // Only the first '=' splits time from argument; a leading '+' on the time makes it relative to
    // the next ad start, and spaces after the '+' are trimmed before the number is read.
    const std::string_view rest = item.substr(at + 1);
    const std::size_t equals = rest.find('=');
    const std::string_view when = trimSpace(rest.substr(0, equals));
    action.afterAdStart = !when.empty() && when[0] == '+';
    const std::optional<double> seconds =
        unsignedSeconds(trimSpace(action.afterAdStart ? when.substr(1) : when));
    if (!seconds) {
      return fail(ActionsError::badTime, item,
                  "the time " + quoted(when) + " is not seconds (0 or more) or +SECONDS");
    }
    action.when = *seconds;

    if (equals == std::string_view::npos) {
      if (action.kind == ViewerAction::Kind::seek)
        return fail(ActionsError::missingArgument, item, "seek needs a position: seek@WHEN=POS");
    } else {
      const std::string_view argument = trimSpace(rest.substr(equals + 1));
      if (action.kind != ViewerAction::Kind::seek) {
        return fail(ActionsError::unexpectedArgument, item,
                    std::string(name) + " takes no =" + std::string(argument));
      }
      // "+30" and "-30" are relative and "300" is absolute; position carries the sign, so "-30"
      // gives position -30. argument is not empty once position was read, since an empty text
      // fails unsignedSeconds.
      action.relativeSeek = !argument.empty() && (argument[0] == '+' || argument[0] == '-');
      const std::optional<double> position =
          unsignedSeconds(trimSpace(action.relativeSeek ? argument.substr(1) : argument));
      if (!position) {
        return fail(ActionsError::badArgument, item,
                    "the position " + quoted(argument) +
                        " is not seconds (0 or more), +SECONDS or -SECONDS");
      }
      action.position = argument[0] == '-' ? -*position : *position;
    }

    // Only numeric times are ordered, each against the last numeric one, and +N times are skipped:
    // "pause@50,skip@+2,play@40" fails because 40 < 50, while equal times pass.
    if (!action.afterAdStart) {
      if (lastTimed && action.when < lastTimed->when) {
        return fail(ActionsError::outOfOrder, item,
                    "comes after " + quoted(lastTimed->text) + " but is earlier (" +
                        doubleText(action.when) + " s < " + doubleText(lastTimed->when) + " s)");
      }
      lastTimed = action;
    }
    actions.push_back(std::move(action));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return ActionsResult::success(std::move(actions));
}

// A linear search of kNames; a value outside the table gives "unknown".
std::string_view toString(ViewerAction::Kind kind) {
  for (const auto& [name, candidate] : kNames) {
    if (candidate == kind) return name;
  }
  return "unknown";
}

std::string_view toString(ActionsError error) {
  switch (error) {
    case ActionsError::empty:
      return "empty";
    case ActionsError::missingTime:
      return "missingTime";
    case ActionsError::unknownAction:
      return "unknownAction";
    case ActionsError::badTime:
      return "badTime";
    case ActionsError::missingArgument:
      return "missingArgument";
    case ActionsError::unexpectedArgument:
      return "unexpectedArgument";
    case ActionsError::badArgument:
      return "badArgument";
    case ActionsError::outOfOrder:
      return "outOfOrder";
  }
  // Reached only for a value outside the enumerators.
  return "unknown";
}

}  // namespace telvora::testkit
