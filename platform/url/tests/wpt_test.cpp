// The web-platform-tests URL data, run as a browser's URL constructor runs it.
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "url/url.h"

namespace {

using nlohmann::json;

// A file that is missing or is not JSON yields a discarded value, for which is_array() is false,
// so the caller's ASSERT_TRUE stops that test. The check here is EXPECT because the fatal ASSERT
// macros cannot be used in a function that returns a value.
json load(const std::string& name) {
  std::ifstream in(std::string(URL_TEST_DATA) + "/" + name);
  EXPECT_TRUE(in) << "missing test data " << name;
  return json::parse(in, nullptr, /*allow_exceptions=*/false);
}

// Inputs knowingly not supported, with the reason; they count as failing.
const std::map<std::string, std::string> unsupported_urls = {};
const std::map<std::string, std::string> unsupported_domains = {};

// A case that does not pass either adds a line to not_supported or reports a test failure, so
// passed can be lower than total while the test still succeeds.
struct Tally {
  int passed = 0;
  int total = 0;
  std::vector<std::string> not_supported;
};

void report(const char* name, const Tally& tally) {
  std::cout << name << ": " << tally.passed << "/" << tally.total << " passed\n";
  for (const auto& line : tally.not_supported) std::cout << "  not supported: " << line << "\n";
}

// Every component the case names, as "name: got ≠ expected" lines; empty when all match.
std::string mismatches(const url::Url& u, const json& expected) {
  const std::pair<const char*, std::string> got[] = {
      {"href", u.href()},         {"origin", u.origin()},     {"protocol", u.protocol()},
      {"username", u.username()}, {"password", u.password()}, {"host", u.host()},
      {"hostname", u.hostname()}, {"port", u.port()},         {"pathname", u.pathname()},
      {"search", u.search()},     {"hash", u.hash()},
  };
  std::string out;
  for (const auto& [name, value] : got) {
    // Cases may leave out a component, which then goes unchecked. The test must come before the
    // lookup: operator[] on a const json object requires the key to exist.
    if (!expected.contains(name)) continue;
    auto want = expected[name].get<std::string>();
    if (value != want) out += std::string("\n  ") + name + ": \"" + value + "\", want \"" + want + "\"";
  }
  return out;
}

// Runs each case through the parser and gathers any disagreement in one text, so a case counts
// once however many components differ.
TEST(UrlWpt, UrlTestData) {
  json cases = load("wpt-urltestdata.json");
  ASSERT_TRUE(cases.is_array());
  Tally tally;
  for (const json& c : cases) {
    if (c.is_string()) continue;  // comment
    ++tally.total;
    auto input = c["input"].get<std::string>();
    std::optional<url::Url> result;
    // Each case must hold a "base" key, with null for no base, since the object is const here too.
    if (c["base"].is_null()) {
      result = url::parse(input);
    } else if (auto base = url::parse(c["base"].get<std::string>())) {
      result = url::parse(input, *base);
    }  // an unparsable base makes the whole case fail, as the URL constructor throws

    std::string fault;
    // The "failure" key is present only in some cases; a case without it is expected to parse and
    // must then carry an "href".
    if (c.value("failure", false)) {
      if (result) fault = "\n  parsed as \"" + result->href() + "\", want failure";
    } else if (!result) {
      fault = "\n  failed, want \"" + c["href"].get<std::string>() + "\"";
    } else {
      fault = mismatches(*result, c);
    }

    if (fault.empty()) {
      // The list of unsupported inputs is consulted only after a fault, so a listed input that
      // does parse as wanted counts as passed. The lookup is by input alone and covers that input
      // with every base.
      ++tally.passed;
    } else if (auto why = unsupported_urls.find(input); why != unsupported_urls.end()) {
      tally.not_supported.push_back("\"" + input + "\": " + why->second);
    } else {
      // ADD_FAILURE is not fatal: the loop goes on, all failing cases are shown and the tally is
      // still printed.
      ADD_FAILURE() << "input \"" << input << "\" base "
                    << (c["base"].is_null() ? "none" : "\"" + c["base"].get<std::string>() + "\"")
                    << fault;
    }
  }
  report("wpt-urltestdata", tally);
}

TEST(UrlWpt, ToAscii) {
  json cases = load("wpt-toascii.json");
  ASSERT_TRUE(cases.is_array());
  Tally tally;
  for (const json& c : cases) {
    if (c.is_string()) continue;
    ++tally.total;
    auto input = c["input"].get<std::string>();
    // A null output means the conversion must fail. It stays nullopt, so the one comparison with
    // the result below covers a wrong value, an unwanted success and an unwanted failure.
    std::optional<std::string> want;
    if (!c["output"].is_null()) want = c["output"].get<std::string>();

    std::string fault;
    auto direct = url::domain_to_ascii(input);
    if (direct != want)
      fault += "\n  domain_to_ascii gave " + (direct ? "\"" + *direct + "\"" : std::string("failure"));

    // As a host through the parser, the way the URL constructor meets it.
    auto parsed = url::parse("https://" + input + "/x");
    if (!want) {
      if (parsed) fault += "\n  parsed as \"" + parsed->href() + "\", want failure";
    } else if (!parsed) {
      fault += "\n  failed to parse as a host";
    } else if (parsed->host() != *want || parsed->hostname() != *want ||
               parsed->pathname() != "/x" || parsed->href() != "https://" + *want + "/x") {
      fault += "\n  parsed as \"" + parsed->href() + "\"";
    }

    if (fault.empty()) {
      ++tally.passed;
    } else if (auto why = unsupported_domains.find(input); why != unsupported_domains.end()) {
      tally.not_supported.push_back("\"" + input + "\": " + why->second);
    } else {
      ADD_FAILURE() << "input \"" << input << "\" want "
                    << (want ? "\"" + *want + "\"" : std::string("failure")) << fault;
    }
  }
  report("wpt-toascii", tally);
}

// A URL's serialisation parses back to the same URL, for every input of the data that parses.
TEST(UrlWpt, SerialisationParsesBackToItself) {
  json cases = load("wpt-urltestdata.json");
  ASSERT_TRUE(cases.is_array());
  int checked = 0;
  for (const json& c : cases) {
    if (c.is_string()) continue;
    std::optional<url::Url> u;
    if (c["base"].is_null()) {
      u = url::parse(c["input"].get<std::string>());
    } else if (auto base = url::parse(c["base"].get<std::string>())) {
      u = url::parse(c["input"].get<std::string>(), *base);
    }
    // Inputs that fail to parse, or whose base does, have no serialisation to check.
    if (!u) continue;
    ++checked;
    auto again = url::parse(u->href());
    // Fatal, because the lines below dereference the result.
    ASSERT_TRUE(again) << u->href();
    EXPECT_EQ(again->href(), u->href());
    EXPECT_EQ(again->pathname(), u->pathname()) << u->href();
    EXPECT_EQ(again->hostname(), u->hostname()) << u->href();
  }
  // Without a lower bound the test would pass with nothing checked if the parser refused every
  // input.
  EXPECT_GT(checked, 500);
}

}  // namespace
