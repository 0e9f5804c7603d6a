/*
 * Checks readers for three cue-tag values: extinfDuration reads a segment's duration,
 * cueOutDuration a break's length, and readCueOutCont a running break's elapsed time and length.
 * Each test walks a table of raw values and expected reads. The first two readers give 0 when
 * nothing usable is found, while readCueOutCont leaves each member empty on its own.
 */
#include "playlist/CueTagValues.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace telvora::manifest {
namespace {

// Per the rows, the number before the first comma is read with surrounding spaces and one leading
// plus. Anything that is not a finite, non-negative number reads 0, including 1e400, which is past
// the double range.
TEST(CueTagValues, ReadsSegmentDurations) {
  const std::pair<const char*, double> cases[] = {
      {"10,", 10},
      {"9.5,", 9.5},
      {"10.0,Intro", 10},
      {"6.006", 6.006},
      {" 4.5 ,x", 4.5},
      {",", 0},
      {"", 0},
      {"abc,", 0},
      {"-5,", 0},
      {"inf,", 0},
      {"nan,", 0},
      {"1e400,", 0},
      {"+2.5,title", 2.5},
      {"+-2,", 0},
      {"10,title,with,commas", 10},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(extinfDuration(value), expected) << value;
}

// A bare leading number is read, and so is a DURATION attribute in any letter case wherever it
// stands. A DURATION inside a quoted CUE value is not read, so 9 loses to the later 20.
TEST(CueTagValues, ReadsCueOutDurationsAsPackagersWriteThem) {
  const std::pair<const char*, double> cases[] = {
      {"30", 30},
      {"30.000", 30},
      {"DURATION=30", 30},
      {"DURATION=366,ID=7,CUE=\"/DAlAAAA,AAAA\"", 366},
      {"ID=7,duration=45.5", 45.5},
      {"CUE=\"DURATION=9\",DURATION=20", 20},
      {"4,SpliceType=SpliceInsert", 4},
      {"12,ID=55,PARTNER=x", 12},
      {"", 0},
      {"SpliceType=SpliceInsert", 0},
      {"DURATION=soon", 0},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(cueOutDuration(value), expected) << value;
}

TEST(CueTagValues, ReadsCueOutContInAllItsForms) {
  struct Case {
    const char* value;
    std::optional<double> elapsed;
    std::optional<double> duration;
  };
  // Both the named form, in any order and letter case, and the elapsed/duration slash form are
  // read; when ElapsedTime repeats, the last one (6, not 4) counts.
  const Case cases[] = {
      {"ElapsedTime=12.5,Duration=30", 12.5, 30},
      {"12.5/30", 12.5, 30},
      {"ElapsedTime=10.010,Duration=30,SCTE35=/DAlAAAAAAAAAP/wFAUAAAABf+/+ANgNkv4AFJlwAAEBAQAA5Q",
       10.01, 30},
      {"ElapsedTime=12.5,Duration=30,"
       "SCTE35=/DAlAAAAAAAAAP/wFAUAAAABf+/+ANgNkv4AFJlwAAEBAQAAXaPFBw==",
       12.5, 30},
      {"Duration=30,ElapsedTime=10", 10, 30},
      {"elapsedtime=10, DURATION=30", 10, 30},
      {"10/30,SpliceType=VOD_DAI,Action=REPLACE", 10, 30},
      {"10/4, SpliceType=VOD_DAI,Action=REPLACE", 10, 4},
      {" 10 / 30 ,SCTE35=/DA/wFA==", 10, 30},
      {"Duration=30,ElapsedTime=4,ElapsedTime=6", 6, 30},
      {"ElapsedTime=10", 10, std::nullopt},
      // Names are matched whole, never inside another attribute's value.
      {"Duration=30,SCTE35=/DAlDuration=9ElapsedTime=7", std::nullopt, 30},
      {"ElapsedTime=x,Duration=30", std::nullopt, 30},
      {"10/x, SpliceType=VOD_DAI", 10, std::nullopt},
      {"10/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ on the optionals checks presence as well as value, so an empty member is never
    // taken for 0.
    const CueOutCont read = readCueOutCont(c.value);
    EXPECT_EQ(read.elapsed, c.elapsed) << c.value;
    EXPECT_EQ(read.duration, c.duration) << c.value;
  }
}

}  // namespace
}  // namespace telvora::manifest
