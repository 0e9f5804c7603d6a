// The viewer scripts of `telvora play --actions` and the end-to-end runs.

#include "testkit/ViewerActions.hpp"

#include "base/DoubleText.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvora::testkit {
namespace {

// "seek +2.0 by -5.0": an action's fields in one line.
std::string fieldsOf(const ViewerAction& action) {
  // A leading "+" after the kind marks afterAdStart; the expected strings show doubleText always
  // writes a decimal, so 2 prints as "2.0".
  std::string text = std::string(toString(action.kind)) + (action.afterAdStart ? " +" : " ") +
                     doubleText(action.when);
  // Only seek prints a position and its mode: "by" for a relative seek, "to" for an absolute one.
  if (action.kind == ViewerAction::Kind::seek)
    text += (action.relativeSeek ? " by " : " to ") + doubleText(action.position);
  return text;
}

// Covers plain, fractional and "+N" times, spaces around tokens and around "@", and seek targets:
// "=+30" and "=-5" are relative, while "=300" and "=0" are absolute.
TEST(ViewerActionsTest, ReadsEveryActionAndTimeForm) {
  const struct {
    const char* script;
    std::vector<std::string> actions;
  } kCases[] = {
      {"pause@50,play@58,seek@120=300,skip@+2,close@200",
       {"pause 50.0", "play 58.0", "seek 120.0 to 300.0", "skip +2.0", "close 200.0"}},
      {"stop@1.5,start@2,foreground@2", {"stop 1.5", "start 2.0", "foreground 2.0"}},
      {" pause@0 , play @ 4 ", {"pause 0.0", "play 4.0"}},
      {"seek@+0=+30,seek@10=-5,seek@11=0",
       {"seek +0.0 by 30.0", "seek 10.0 by -5.0", "seek 11.0 to 0.0"}},
      // A +N action between two timed ones does not reorder them.
      {"pause@50,skip@+2,play@50", {"pause 50.0", "skip +2.0", "play 50.0"}},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.script);
    const ActionsResult parsed = parseActions(test.script);
    // ASSERT ends the whole test at the first script that fails to parse, with the parser's detail
    // in the message.
    ASSERT_TRUE(parsed) << parsed.detail();
    std::vector<std::string> actions;
    for (const ViewerAction& action : parsed.value())
      actions.push_back(fieldsOf(action));
    EXPECT_EQ(actions, test.actions);
  }
  // The text field keeps the action as written, spaces around "@" included.
  EXPECT_EQ(parseActions("play @ 4").value().at(0).text, "play @ 4");
}

// The detail is matched as a substring, so each case names only the fragment that matters. The
// cases show an empty script, empty actions at the start, middle and end, case-sensitive names,
// and a "+N" action that does not reset the order check between the timed ones around it.
TEST(ViewerActionsTest, NamesTheActionAtFault) {
  const struct {
    const char* script;
    ActionsError error;
    const char* detail;
  } kCases[] = {
      {"", ActionsError::empty, "no actions"},
      {"pause@5,,play@6", ActionsError::empty, R"(an empty action after "pause@5")"},
      {"pause@5,", ActionsError::empty, R"(an empty action after "pause@5")"},
      {",pause@5", ActionsError::empty, "an empty action before the first comma"},
      {"pause@5,play", ActionsError::missingTime, R"("play": no @WHEN)"},
      {"pause@5,jump@6", ActionsError::unknownAction, R"("jump@6": no action "jump")"},
      {"Pause@5", ActionsError::unknownAction, R"("Pause@5": no action "Pause")"},
      {"pause@", ActionsError::badTime, R"("pause@": the time "" is not seconds)"},
      {"pause@-5", ActionsError::badTime, R"("pause@-5": the time "-5")"},
      {"pause@soon", ActionsError::badTime, R"(the time "soon")"},
      {"pause@+-5", ActionsError::badTime, R"(the time "+-5")"},
      {"pause@++5", ActionsError::badTime, R"(the time "++5")"},
      {"pause@nan", ActionsError::badTime, R"(the time "nan")"},
      {"pause@5,seek@9", ActionsError::missingArgument, R"("seek@9": seek needs a position)"},
      {"seek@9=", ActionsError::badArgument, R"("seek@9=": the position "")"},
      {"seek@9=-+3", ActionsError::badArgument, R"(the position "-+3")"},
      {"seek@9=later", ActionsError::badArgument, R"(the position "later")"},
      {"pause@5=3", ActionsError::unexpectedArgument, R"("pause@5=3": pause takes no =3)"},
      {"skip@+2=1", ActionsError::unexpectedArgument, R"("skip@+2=1")"},
      {"play@58,pause@50", ActionsError::outOfOrder,
       R"("pause@50": comes after "play@58" but is earlier)"},
      {"play@58,skip@+1,pause@50", ActionsError::outOfOrder,
       R"("pause@50": comes after "play@58")"},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.script);
    const ActionsResult parsed = parseActions(test.script);
    // ASSERT ends the test at the first script that parses when it should not.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), test.error) << toString(parsed.error());
    EXPECT_NE(parsed.detail().find(test.detail), std::string::npos) << parsed.detail();
  }
}

}  // namespace
}  // namespace telvora::testkit
