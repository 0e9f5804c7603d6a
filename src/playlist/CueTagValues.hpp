#pragma once

#include <optional>
#include <string_view>

// Readers for the values of the playlist tags the manifest analysis uses.
namespace telvora::manifest {

// The segment duration of an #EXTINF value ("10.0," or "10.0,Title"): the
// number before the first comma; 0 when it is no number or negative.
double extinfDuration(std::string_view value);

// The break duration of an #EXT-X-CUE-OUT value, in the forms packagers
// write: "30", "30.000", "DURATION=30", "DURATION=366,ID=7,CUE=\"...\"",
// "4,SpliceType=...". 0 when none of them reads.
double cueOutDuration(std::string_view value);

// Elapsed time and full duration of an #EXT-X-CUE-OUT-CONT value, either as
// attributes in any order ("ElapsedTime=10,Duration=30[,SCTE35=...]", names
// in any case) or as "10/30", which other attributes may follow
// ("10/30,SpliceType=VOD_DAI"); each absent when it does not read. An
// attribute given twice counts the last time.
struct CueOutCont {
  std::optional<double> elapsed;
  std::optional<double> duration;
};
CueOutCont readCueOutCont(std::string_view value);

// One NAME=VALUE of an attribute list, quotes removed from the value.
struct Attribute {
  std::string_view name;
  std::string_view value;
};

// The attributes of a list (NAME=VALUE,NAME="VALUE, with commas",...) one
// at a time, in one pass. Commas inside quotes do not split, a quote left
// open runs to the list's end, names and values are trimmed, and parts
// without "=" are skipped. The views point into the list.
class AttributeReader {
 public:
  explicit AttributeReader(std::string_view list) : rest_(list) {}

  // The next attribute; false once the list is read.
  bool next(Attribute& attribute);

 private:
  std::string_view rest_;  // what follows the last part read
};

// The value of the first attribute `name` (any case) in an attribute list,
// quotes removed.
std::optional<std::string_view> attributeValue(std::string_view list, std::string_view name);

// Calls visit(name, value) for each NAME=VALUE of an attribute list, in one
// pass, quotes removed. A template, so that the call is direct.
template <class Visit>
void forEachAttribute(std::string_view list, Visit&& visit) {
  AttributeReader reader(list);
  Attribute attribute;
  while (reader.next(attribute))
    visit(attribute.name, attribute.value);
}

}  // namespace telvora::manifest
