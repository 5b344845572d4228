// Times the wildcard matcher on the longest names an archive can carry
// (65,534 bytes) with patterns that make a naive search slow.
#include <chrono>
#include <cstdio>
#include <string>

#include "quarnelite/name.h"
#include "quarnelite/wildcard.h"

namespace {

struct Case {
  const char* title;
  std::string pattern;
  const std::string* text;
};

// Milliseconds per call, over enough calls to last about a quarter second.
double MillisecondsPerCall(const Case& c, int16_t* result) {
  using Clock = std::chrono::steady_clock;
  long calls = 0;
  const Clock::time_point start = Clock::now();
  Clock::duration spent{};
  do {
    *result = matche(c.pattern.c_str(), c.text->c_str());
    ++calls;
    spent = Clock::now() - start;
  } while (spent < std::chrono::milliseconds(250));
  return std::chrono::duration<double, std::milli>(spent).count() / calls;
}

std::string Repeat(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i)
    s += piece;
  return s;
}

}  // namespace

int main() {
  const std::string as(65534, 'a');
  std::string mixed(65534, 'a');
  for (std::size_t i = 0; i < mixed.size(); i += 7)
    mixed[i] = 'b';
  const Case cases[] = {
      {"*a*a*a*a*a*a*a*b on 65,534 'a'", "*a*a*a*a*a*a*a*b", &as},
      {"*a*a*a*a*a*a*a*a on 65,534 'a'", "*a*a*a*a*a*a*a*a", &as},
      {"*[a]*[a]*[a]*[a]*[b] on 65,534 'a'", "*[a]*[a]*[a]*[a]*[b]", &as},
      {"*?*?*?*?*?*?*b on 65,534 'a'", "*?*?*?*?*?*?*b", &as},
      {"*ab*ab*ab*ba*c on 'a's and 'b's", "*ab*ab*ab*ba*c", &mixed},
      {"a* and 32 'a' then b on 65,534 'a'", "a*" + std::string(32, 'a') + "b", &as},
      {"1,000 x '*a' then b on 65,534 'a'", Repeat("*a", 1000) + "b", &as},
  };
  std::printf("%-40s %12s %8s\n", "pattern and name", "ms per call", "result");
  for (const Case& c : cases) {
    int16_t result = 0;
    const double ms = MillisecondsPerCall(c, &result);
    std::printf("%-40s %12.4f %8d\n", c.title, ms, result);
  }
  // The same through QNName, which copies and folds both texts first.
  const QNName name(as.c_str(), QN_MIXED_NOCASE);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  int16_t answer = 0;
  const int calls = 200;
  for (int i = 0; i < calls; ++i)
    answer = name.WildCardMatch("*A*A*A*A*A*A*A*B");
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("%-40s %12.4f %8d\n", "QNName::WildCardMatch, QN_MIXED_NOCASE", ms / calls, answer);
  return 0;
}
