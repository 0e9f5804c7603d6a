#pragma once

#include <telvora/Result.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace telvora::testkit {

// One thing a scripted viewer does during a session run, or the host app
// does for the viewer. The run performs a script's actions one after the
// other; each is armed once the one before it has run.
struct ViewerAction {
  enum class Kind {
    pause,       // the host pauses its content player
    play,        // the host plays its content player
    seek,        // the host seeks its content player
    skip,        // the viewer taps the skip button on screen
    close,       // the viewer taps the close button on screen
    stop,        // the host calls session->stop()
    start,       // the host calls session->start()
    foreground,  // the app comes back to the foreground
  };

  Kind kind = Kind::pause;
  // Seconds on the run's clock since prepareURL; with afterAdStart, seconds
  // after the next ad starts (the next from the moment this action is armed).
  double when = 0;
  bool afterAdStart = false;
  // seek: the content position to go to, or with relativeSeek the seconds
  // to move from the current position (negative: back).
  double position = 0;
  bool relativeSeek = false;
  // The action as written ("seek@120=300"), for event lines and messages.
  std::string text;
};

enum class ActionsError {
  empty,               // no action at all, or an empty one between commas
  missingTime,         // no "@WHEN"
  unknownAction,       // not one of the names above
  badTime,             // WHEN is not a number >= 0 or +N
  missingArgument,     // seek without "=POS"
  unexpectedArgument,  // "=ARG" on an action that takes none
  badArgument,         // POS is not a number >= 0, +N or -N
  outOfOrder,          // a time before the time of an action ahead of it
};

using ActionsResult = Result<std::vector<ViewerAction>, ActionsError>;

// Reads a viewer script: comma-separated NAME@WHEN or NAME@WHEN=ARG, for
// example "pause@50,play@58,seek@120=300,skip@+2,close@200". WHEN is a
// number of seconds since prepareURL, or +N for N seconds after the next ad
// starts; only seek takes an ARG, a content position in seconds, or +N / -N
// seconds from the current one. Spaces around an action are allowed. Times
// written as numbers never go back along the script. On failure the detail
// names the action at fault as written.
ActionsResult parseActions(std::string_view text);

std::string_view toString(ViewerAction::Kind kind);
std::string_view toString(ActionsError error);

}  // namespace telvora::testkit
