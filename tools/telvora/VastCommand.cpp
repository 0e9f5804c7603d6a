/*
 * Implements `telvora vast`. It reads the arguments, then gets the ads in one of two ways: a web
 * URL goes through VASTLoader, and a file is loaded by loadSource and cut up by
 * VASTLoader::readAds. It prints one JSON object that lists each ad's duration, id and length.
 * With --target, the ads also go into a VASTManager, which sorts them longest first and is asked
 * for the best fit to that many seconds; its resulting order and document are added to the output.
 * Bad arguments exit with 2, load failures with 1, and success with 0.
 */
#include "VastCommand.hpp"

#include "JsonText.hpp"
#include "Source.hpp"

#include "base/Number.hpp"
#include "base/Utf8.hpp"
#include "vast/VASTLoader.hpp"
#include "vast/VASTManager.hpp"

#include <nlohmann/json.hpp>

#include <future>
#include <iostream>
#include <optional>

namespace telvora::tool {
namespace {

using Json = nlohmann::ordered_json;

// Returns 2 so callers can write `return usage();`, which keeps argument errors apart from the
// status 1 used for failed loads.
int usage() {
  std::cerr << "usage: telvora vast FILE|URL [--target SECONDS]\n";
  return 2;
}

// The ads list passes withLength true, adding the size of each ad's VAST text; the order list
// passes false, since those entries only identify ads.
Json describe(const TelvoraVast& ad, bool withLength) {
  Json entry = {{"duration", ad.duration()}, {"id", ad.id()}};
  if (withLength) entry["length"] = ad.vast().size();
  return entry;
}

// The ads of a URL through the loader itself, so its status rules apply.
VASTLoader::LoadResult request(const std::string& url) {
  // The loader answers through a callback; the promise turns that into a blocking call, and get()
  // returns only once set_value has delivered the result.
  std::promise<VASTLoader::LoadResult> answer;
  VASTLoader([&answer](VASTLoader::LoadResult result) {
    answer.set_value(std::move(result));
  }).requestVAST(url);
  return answer.get_future().get();
}

}  // namespace

// The first argument not starting with '-' is the source; a second positional argument, an unknown
// option, or --target with no number after it prints usage. For example, `ads.xml --target 30`
// gives source "ads.xml" and target 30.
int runVastCommand(const std::vector<std::string>& args) {
  std::optional<std::string> source;
  std::optional<double> target;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--target") {
      if (i + 1 == args.size()) return usage();
      target = readNumber(args[++i]);
      if (!target) return usage();
    } else if (!source && !args[i].empty() && args[i][0] != '-') {
      source = args[i];
    } else {
      return usage();
    }
  }
  if (!source) return usage();

  TelvoraVastList ads;
  if (isWebURL(*source)) {
    VASTLoader::LoadResult result = request(*source);
    if (!result) {
      std::cerr << toString(result.error()) << ": " << escapeInvalidUTF8(result.detail()) << "\n";
      return 1;
    }
    ads = std::move(result.value().ads);
  } else {
    const Source file = loadSource(*source);
    if (!file.body) {
      std::cerr << escapeInvalidUTF8(file.error) << "\n";
      return 1;
    }
    ads = VASTLoader::readAds(*file.body);
  }

  Json out = {{"ads", Json::array()}};
  for (const auto& ad : ads)
    out["ads"].push_back(describe(*ad, true));
  // Runs append, then sortLongestFirst, then findBest; "order" is then the pool's ads as they
  // stand after the pick, and "document" is what getBestVast returns.
  if (target) {
    VASTManager pool;
    pool.append(ads);
    pool.sortLongestFirst();
    pool.findBest(*target);
    out["target"] = *target;
    out["order"] = Json::array();
    for (const auto& ad : pool.telvoraVast())
      out["order"].push_back(describe(*ad, false));
    out["document"] = pool.getBestVast();
  }
  std::cout << jsonText(out) << "\n";
  return 0;
}

}  // namespace telvora::tool
